#include "ovro_driver_contract/session_outputs.hpp"

#include <map>

#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::outputs {
namespace {

namespace h = helpers::outputs;

constexpr FieldDesc kSessionFields[] = {
    field<&SessionOutput::session>(
        "session", Presence::optional,
        {.description = "Sanitized public label, or null for an unnamed implicit session.",
         .helper = &h::nullable_string_schema,
         .schema_required = true}),
    field<&SessionOutput::implicit>("implicit", Presence::required),
    field<&SessionOutput::state>("state", Presence::required),
    field<&SessionOutput::client_kind>("client_kind", Presence::required),
    field<&SessionOutput::transport>("transport", Presence::required),
    field<&SessionOutput::cursor_visible>("cursor_visible", Presence::required),
    field<&SessionOutput::recording_active>("recording_active", Presence::required),
    field<&SessionOutput::idle_seconds>("idle_seconds", Presence::required),
    field<&SessionOutput::expires_in_seconds>("expires_in_seconds", Presence::required),
};
constexpr FieldDesc kListFields[] = {
    field<&ListSessionsOutput::sessions>("sessions", Presence::required),
    field<&ListSessionsOutput::next_cursor>("next_cursor", Presence::optional,
                                            {.helper = &h::nullable_string_schema, .schema_required = true}),
};
constexpr FieldDesc kStateFields[] = {
    field<&SessionStateOutput::session>("session", Presence::required),
    field<&SessionStateOutput::capture_scope>("capture_scope", Presence::required),
    field<&SessionStateOutput::effective_scope>("effective_scope", Presence::required),
    field<&SessionStateOutput::desktop_capture_authorized>(
        "desktop_capture_authorized", Presence::required,
        {.description = "Whether this session is authorized to use desktop-scope capture and\n"
                        "actions. This does not report the operating system's lock-screen state."}),
    field<&SessionStateOutput::desktop_unlocked>(
        "desktop_unlocked", Presence::required,
        {.description = "Compatibility field: this reports whether this session has unlocked\n"
                        "desktop capture scope. It is not an operating-system lock-screen probe."}),
    field<&SessionStateOutput::escalation_reason>(
        "escalation_reason", Presence::optional,
        {.helper = &h::nullable_escalation_reason_schema, .schema_required = true}),
    field<&SessionStateOutput::escalation_detail>(
        "escalation_detail", Presence::optional,
        {.helper = &h::nullable_string_schema, .schema_required = true}),
};
constexpr FieldDesc kEndFields[] = {
    field<&EndSessionOutput::session>("session", Presence::required),
    field<&EndSessionOutput::active>("active", Presence::required, {.helper = &h::inactive_schema}),
};

constexpr RecordDesc kSessionDesc{
    .name = "SessionOutput",
    .module = "outputs",
    .description = "Content-free lifecycle state safe for an ordinary agent transport.",
    .fields = kSessionFields};
constexpr RecordDesc kListDesc{.name = "ListSessionsOutput", .module = "outputs", .fields = kListFields};
constexpr RecordDesc kStateDesc{
    .name = "SessionStateOutput",
    .module = "outputs",
    .description = "Successful structured result shared by session state and escalation tools.",
    .fields = kStateFields};
constexpr RecordDesc kEndDesc{.name = "EndSessionOutput",
                              .module = "outputs",
                              .description = "Successful structured result returned by `end_session`.",
                              .fields = kEndFields};

// The start result's own members; every other member is set aside for the flattened session state.
struct StartOwn {
  bool active = false;
  bool revived = false;
  std::optional<inputs::CursorMotionSelection> cursor_motion;
  std::map<std::string, Value> rest;
};
constexpr FieldDesc kStartOwnFields[] = {
    field<&StartOwn::active>("active", Presence::required),
    field<&StartOwn::revived>("revived", Presence::required),
    field<&StartOwn::cursor_motion>(
        "cursor_motion", Presence::optional,
        {.description =
             "The `cursor_motion` this call applied, echoed as sent. Absent when the call did not set "
             "one."}),
};
constexpr RecordDesc kStartOwnDesc{.name = "StartSessionOutput",
                                   .module = "outputs",
                                   .description = "Successful structured result returned by `start_session`.",
                                   .unknown = UnknownMembers::collect,
                                   .array_form = false,
                                   .fields = kStartOwnFields,
                                   .collect = remainder_collector<&StartOwn::rest>()};

}  // namespace

const RecordDesc& contract_record(std::type_identity<SessionOutput>) {
  return kSessionDesc;
}
const RecordDesc& contract_record(std::type_identity<ListSessionsOutput>) {
  return kListDesc;
}
const RecordDesc& contract_record(std::type_identity<SessionStateOutput>) {
  return kStateDesc;
}
const RecordDesc& contract_record(std::type_identity<EndSessionOutput>) {
  return kEndDesc;
}

Read<SessionOutput> read_session_output(Value&& value) {
  return read<SessionOutput>(std::move(value));
}
Read<ListSessionsOutput> read_list_sessions_output(Value&& value) {
  return read<ListSessionsOutput>(std::move(value));
}
Read<SessionStateOutput> read_session_state_output(Value&& value) {
  return read<SessionStateOutput>(std::move(value));
}
Read<EndSessionOutput> read_end_session_output(Value&& value) {
  return read<EndSessionOutput>(std::move(value));
}
Read<StartSessionOutput> read_start_session_output(Value&& value) {
  return read<StartSessionOutput>(std::move(value));
}

}  // namespace ovro_driver_contract::outputs

namespace ovro_driver_contract {

using outputs::StartSessionOutput;

Read<StartSessionOutput> Codec<StartSessionOutput>::read(Node value, EnumSource) {
  outputs::StartOwn own;
  if (auto error = read_record(outputs::kStartOwnDesc, &own, value)) {
    return std::unexpected(std::move(*error));
  }
  Value rest = Value::object();
  auto& members = rest.get_ref<Value::object_t&>();
  for (auto& [key, member] : own.rest) {
    members.emplace(key, std::move(member));
  }
  const Document rest_document(rest);
  StartSessionOutput output;
  if (auto error = read_record(outputs::kStateDesc, &output.session_state, rest_document.root(),
                               EnumSource::buffered)) {
    return std::unexpected(std::move(*error));
  }
  output.active = own.active;
  output.revived = own.revived;
  output.cursor_motion = std::move(own.cursor_motion);
  return output;
}

Value Codec<StartSessionOutput>::write(const StartSessionOutput& output) {
  Value out;
  write_record(outputs::kStateDesc, &output.session_state, out);
  const outputs::StartOwn own{output.active, output.revived, output.cursor_motion, {}};
  Value own_members;
  write_record(outputs::kStartOwnDesc, &own, own_members);
  for (auto& [key, member] : own_members.get_ref<Value::object_t&>()) {
    out[key] = std::move(member);
  }
  return out;
}

SchemaIdentity Codec<StartSessionOutput>::identity() {
  return record_identity(outputs::kStartOwnDesc);
}

// The session state's properties and required names first, then the own members; the own
// description replaces the merged one.
Value Codec<StartSessionOutput>::body(ContractSchemaGenerator& generator, const void*) {
  Value schema = record_schema_body(generator, outputs::kStateDesc);
  RecordDesc own = outputs::kStartOwnDesc;
  own.unknown = UnknownMembers::ignore;
  Value own_schema = record_schema_body(generator, own);
  for (auto& [key, property] : own_schema["properties"].get_ref<Value::object_t&>()) {
    schema["properties"][key] = std::move(property);
  }
  for (auto& name : own_schema["required"]) {
    schema["required"].push_back(std::move(name));
  }
  schema["description"] = std::move(own_schema["description"]);
  return schema;
}

}  // namespace ovro_driver_contract
