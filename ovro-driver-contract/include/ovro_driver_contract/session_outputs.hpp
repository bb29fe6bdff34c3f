#pragma once

// Results of the session tools. A start-session result carries the session state flattened into its
// own object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor_inputs.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"

namespace ovro_driver_contract::outputs {

// Content-free lifecycle state of one session.
struct SessionOutput {
  std::optional<std::string> session;  // none for an unnamed implicit session
  bool implicit = false;
  SessionLifecycleState state = SessionLifecycleState::active;
  SessionClientKindOutput client_kind = SessionClientKindOutput::cli;
  SessionTransportOutput transport = SessionTransportOutput::cli;
  bool cursor_visible = false;
  bool recording_active = false;
  std::uint64_t idle_seconds = 0;
  std::uint64_t expires_in_seconds = 0;
  friend bool operator==(const SessionOutput&, const SessionOutput&) = default;
};

struct ListSessionsOutput {
  std::vector<SessionOutput> sessions;
  std::optional<std::string> next_cursor;
  friend bool operator==(const ListSessionsOutput&, const ListSessionsOutput&) = default;
};

struct SessionStateOutput {
  std::string session;
  inputs::CaptureScope capture_scope = inputs::CaptureScope::auto_;
  EffectiveScope effective_scope = EffectiveScope::window;
  bool desktop_capture_authorized = false;
  bool desktop_unlocked = false;
  std::optional<inputs::EscalationReason> escalation_reason;
  std::optional<std::string> escalation_detail;
  friend bool operator==(const SessionStateOutput&, const SessionStateOutput&) = default;
};

struct StartSessionOutput {
  SessionStateOutput session_state;  // its members stand at the top level of the JSON object
  bool active = false;
  bool revived = false;
  std::optional<inputs::CursorMotionSelection> cursor_motion;
  friend bool operator==(const StartSessionOutput&, const StartSessionOutput&) = default;
};

struct EndSessionOutput {
  std::string session;
  bool active = false;  // false in every valid result
  friend bool operator==(const EndSessionOutput&, const EndSessionOutput&) = default;
};

const RecordDesc& contract_record(std::type_identity<SessionOutput>);
const RecordDesc& contract_record(std::type_identity<ListSessionsOutput>);
const RecordDesc& contract_record(std::type_identity<SessionStateOutput>);
const RecordDesc& contract_record(std::type_identity<EndSessionOutput>);

Read<SessionOutput> read_session_output(Value&& value);
Read<ListSessionsOutput> read_list_sessions_output(Value&& value);
Read<SessionStateOutput> read_session_state_output(Value&& value);
Read<EndSessionOutput> read_end_session_output(Value&& value);
Read<StartSessionOutput> read_start_session_output(Value&& value);

}  // namespace ovro_driver_contract::outputs

namespace ovro_driver_contract {

// Object form only. Its own three members are read while the object is walked; every other member is
// set aside and then read as the session state, whose enumerations also take an empty object as the
// unit value there.
template <>
struct Codec<outputs::StartSessionOutput> {
  static Read<outputs::StartSessionOutput> read(Node value, EnumSource source = EnumSource::value);
  static Value write(const outputs::StartSessionOutput& output);
  static SchemaIdentity identity();
  static Value body(ContractSchemaGenerator& generator, const void*);
};

}  // namespace ovro_driver_contract
