#pragma once

#include <cstdint>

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

}  // namespace ovro_driver_contract::verification
