#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::verification {

enum class VerificationStatus : std::uint8_t { satisfied, unsatisfied, unknown };
// Why a predicate is unknown. It has no schema of its own.
enum class UnknownReason : std::uint8_t {
  invalid_predicate,
  unsupported_predicate,
  untrusted_source,
  multi_match,
  target_missing,
  observation_unavailable,
  stability_unproven
};

const EnumDesc& contract_enum(std::type_identity<VerificationStatus>);
const EnumDesc& contract_enum(std::type_identity<UnknownReason>);

// Input of verify_state: written by callers, never read back here; only its schema is published.

// Which accessibility elements a predicate addresses.
struct ElementSelector {
  std::optional<std::string> role;
  std::optional<std::string> label_contains;
};

struct ElementPredicate {
  ElementSelector selector;
  std::optional<bool> exists;
  std::optional<std::string> value_equals;
  std::optional<bool> enabled;
  std::optional<bool> selected;
};

// The expected window frame.
struct BoundsExpectation {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<double> tolerance_px;
};

struct WindowPredicate {
  std::optional<bool> exists;
  std::optional<BoundsExpectation> bounds;
};

// One predicate; the contract does not require exactly one of its parts.
struct StatePredicate {
  std::optional<WindowPredicate> window;
  std::optional<ElementPredicate> element;
};

struct VerifyStateInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::vector<StatePredicate> expect;
  std::optional<std::string> session;
  std::uint32_t timeout_ms = 5000;
  std::uint32_t stable_samples = 2;
  std::optional<bool> include_screenshot;
};

// Output of verify_state, read back from the driver's result.

struct PredicateOutcome {
  std::uint64_t index = 0;
  VerificationStatus status = VerificationStatus::unknown;
  std::optional<UnknownReason> unknown_reason;
  std::optional<std::string> observed_json;  // text, never a nested JSON value
  friend bool operator==(const PredicateOutcome&, const PredicateOutcome&) = default;
};

struct VerifyStateOutput {
  VerificationStatus status = VerificationStatus::unknown;
  bool stable = false;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t samples = 0;
  std::vector<PredicateOutcome> predicates;
  friend bool operator==(const VerifyStateOutput&, const VerifyStateOutput&) = default;
};

const RecordDesc& contract_record(std::type_identity<ElementSelector>);
const RecordDesc& contract_record(std::type_identity<ElementPredicate>);
const RecordDesc& contract_record(std::type_identity<BoundsExpectation>);
const RecordDesc& contract_record(std::type_identity<WindowPredicate>);
const RecordDesc& contract_record(std::type_identity<StatePredicate>);
const RecordDesc& contract_record(std::type_identity<VerifyStateInput>);
const RecordDesc& contract_record(std::type_identity<PredicateOutcome>);
const RecordDesc& contract_record(std::type_identity<VerifyStateOutput>);

// Readers of a driver's verify_state result; the tool contract's output check and the driver kit's
// result conversion both use them.
Read<VerifyStateOutput> read_verify_state_output(Value&& value);
Read<PredicateOutcome> read_predicate_outcome(Value&& value);
Read<VerifyStateOutput> verify_state_output_from_value(Value value);
Read<PredicateOutcome> predicate_outcome_from_value(Value value);
Read<VerificationStatus> deserialize_verification_status(Value&& value);
Read<UnknownReason> deserialize_unknown_reason(Value&& value);

}  // namespace ovro_driver_contract::verification
