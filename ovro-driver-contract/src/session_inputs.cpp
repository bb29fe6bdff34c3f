#include "ovro_driver_contract/session_inputs.hpp"

#include "ovro_driver_contract/action_inputs.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::inputs {
namespace {

namespace h = helpers::inputs;

constexpr std::string_view kInspectDescription =
    "Optional public label. When omitted, inspect the caller's attached\nimplicit session.";

constexpr FieldDesc kStartFields[] = {
    field<&StartSessionInput::session>(
        "session", Presence::defaulted,
        {.description = "Optional stable public label for this run (e.g. \"research-run-1\").\n"
                        "When omitted, the authenticated transport lease's implicit session is\n"
                        "created or returned.",
         .helper = &h::string_schema}),
    field<&StartSessionInput::capture_scope>(
        "capture_scope", Presence::defaulted,
        {.description = "Deprecated compatibility policy. New callers select window or desktop\n"
                        "modality on each action instead of storing it on the session.",
         .helper = &h::capture_scope_schema}),
    field<&StartSessionInput::cursor_theme>(
        "cursor_theme", Presence::defaulted,
        {.description = "Optional initial cursor theme. The host applies it before the cursor is\n"
                        "first made visible, avoiding a flash of the default theme."}),
    field<&StartSessionInput::cursor_motion>(
        "cursor_motion", Presence::defaulted,
        {.description =
             "Optional initial cursor motion (style, timing, effects and tuning). The host applies it\n"
             "before the cursor is first made visible. A later `set_agent_cursor_motion` call wins;\n"
             "this wins over the saved default (`cursor.motion.*` in the driver config) and the\n"
             "built-in `signature_arc`. Reduced motion always wins."}),
};
constexpr FieldDesc kEndFields[] = {
    field<&EndSessionInput::session>(
        "session", Presence::defaulted,
        {.description = "Optional public label to end. When omitted, end the caller's attached\nimplicit session.",
         .helper = &h::string_schema}),
};
constexpr FieldDesc kGetFields[] = {
    field<&GetSessionInput::session>("session", Presence::defaulted,
                                     {.description = kInspectDescription, .helper = &h::string_schema}),
};
constexpr FieldDesc kGetStateFields[] = {
    field<&GetSessionStateInput::session>("session", Presence::defaulted,
                                          {.description = kInspectDescription, .helper = &h::string_schema}),
};
constexpr FieldDesc kListFields[] = {
    field<&ListSessionsInput::limit>(
        "limit", Presence::defaulted,
        {.description = "Maximum number of content-free summaries to return (default 50, max\n"
                        "100). Ordinary agent transports are scoped to their own lease."}),
    field<&ListSessionsInput::cursor>(
        "cursor", Presence::defaulted,
        {.description = "Opaque continuation cursor returned by a previous call.", .helper = &h::string_schema}),
};
constexpr FieldDesc kEscalateFields[] = {
    field<&EscalateSessionInput::session>(
        "session", Presence::required,
        {.description = "Public label of the legacy capture-scope session to escalate."}),
    field<&EscalateSessionInput::reason>(
        "reason", Presence::required,
        {.description = "Why the window-scoped attempt failed and desktop capture is needed."}),
    field<&EscalateSessionInput::detail>(
        "detail", Presence::defaulted,
        {.description = "Optional bounded diagnostic detail. Never use secrets or page content.",
         .helper = &h::escalation_detail_schema}),
};
constexpr FieldDesc kDesktopFields[] = {
    shared_session_field<GetDesktopStateInput>(),
    field<&GetDesktopStateInput::screenshot_out_file>(
        "screenshot_out_file", Presence::defaulted,
        {.description = "Write the PNG here instead of returning base64.", .helper = &h::string_schema}),
    field<&GetDesktopStateInput::max_image_dimension>(
        "max_image_dimension", Presence::defaulted,
        {.description = "Optional long-edge cap for the returned PNG, in pixels. Omitted or 0\n"
                        "returns the full-size capture. When the cap downsizes the image,\n"
                        "desktop-scope x/y taken from it are mapped back automatically.",
         .helper = &h::nonnegative_integer_schema}),
};
constexpr FieldDesc kCursorFields[] = {shared_session_field<GetCursorPositionInput>()};
constexpr FieldDesc kScreenFields[] = {shared_session_field<GetScreenSizeInput>()};
constexpr FieldDesc kReadFields[] = {
    field<&ClipboardReadInput::include_text>(
        "include_text", Presence::defaulted,
        {.description = "Return plain-text clipboard content in addition to the available types.\n"
                        "Clipboard content is privacy-sensitive and is never retained in telemetry.",
         .publish_default = true}),
    shared_session_field<ClipboardReadInput>(),
};
constexpr FieldDesc kWriteFields[] = {
    field<&ClipboardWriteInput::text>(
        "text", Presence::defaulted,
        {.description = "Plain text to place on the clipboard.", .helper = &h::string_schema}),
    field<&ClipboardWriteInput::image_path>(
        "image_path", Presence::defaulted,
        {.description = "Absolute path to a local image to place on the clipboard.", .helper = &h::string_schema}),
    field<&ClipboardWriteInput::file_path>(
        "file_path", Presence::defaulted,
        {.description = "Absolute path to a local file to place on the clipboard as a file URL.",
         .helper = &h::string_schema}),
    shared_session_field<ClipboardWriteInput>(),
};

constexpr RecordDesc open(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "inputs", .unknown = UnknownMembers::ignore, .fields = fields};
}
constexpr RecordDesc closed(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "inputs", .unknown = UnknownMembers::reject, .fields = fields};
}
constexpr RecordDesc kStartDesc = open("StartSessionInput", kStartFields);
constexpr RecordDesc kEndDesc = open("EndSessionInput", kEndFields);
constexpr RecordDesc kGetDesc = open("GetSessionInput", kGetFields);
constexpr RecordDesc kGetStateDesc = open("GetSessionStateInput", kGetStateFields);
constexpr RecordDesc kListDesc = open("ListSessionsInput", kListFields);
constexpr RecordDesc kEscalateDesc = open("EscalateSessionInput", kEscalateFields);
constexpr RecordDesc kDesktopDesc = closed("GetDesktopStateInput", kDesktopFields);
constexpr RecordDesc kCursorDesc = closed("GetCursorPositionInput", kCursorFields);
constexpr RecordDesc kScreenDesc = closed("GetScreenSizeInput", kScreenFields);
constexpr RecordDesc kReadDesc = closed("ClipboardReadInput", kReadFields);
constexpr RecordDesc kWriteDesc = closed("ClipboardWriteInput", kWriteFields);

}  // namespace

const RecordDesc& contract_record(std::type_identity<StartSessionInput>) {
  return kStartDesc;
}
const RecordDesc& contract_record(std::type_identity<EndSessionInput>) {
  return kEndDesc;
}
const RecordDesc& contract_record(std::type_identity<GetSessionInput>) {
  return kGetDesc;
}
const RecordDesc& contract_record(std::type_identity<GetSessionStateInput>) {
  return kGetStateDesc;
}
const RecordDesc& contract_record(std::type_identity<ListSessionsInput>) {
  return kListDesc;
}
const RecordDesc& contract_record(std::type_identity<EscalateSessionInput>) {
  return kEscalateDesc;
}
const RecordDesc& contract_record(std::type_identity<GetDesktopStateInput>) {
  return kDesktopDesc;
}
const RecordDesc& contract_record(std::type_identity<GetCursorPositionInput>) {
  return kCursorDesc;
}
const RecordDesc& contract_record(std::type_identity<GetScreenSizeInput>) {
  return kScreenDesc;
}
const RecordDesc& contract_record(std::type_identity<ClipboardReadInput>) {
  return kReadDesc;
}
const RecordDesc& contract_record(std::type_identity<ClipboardWriteInput>) {
  return kWriteDesc;
}

}  // namespace ovro_driver_contract::inputs
