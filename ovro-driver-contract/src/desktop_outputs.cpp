#include "ovro_driver_contract/desktop_outputs.hpp"

#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::outputs {
namespace {

namespace h = helpers::outputs;

constexpr FieldDesc kScreenFields[] = {
    field<&ScreenSizeOutput::width>("width", Presence::required, {.helper = &h::number_schema}),
    field<&ScreenSizeOutput::height>("height", Presence::required, {.helper = &h::number_schema}),
    field<&ScreenSizeOutput::scale_factor>("scale_factor", Presence::required, {.helper = &h::number_schema}),
};
constexpr FieldDesc kCursorFields[] = {
    field<&CursorPositionOutput::x>("x", Presence::optional, {.helper = &h::number_schema}),
    field<&CursorPositionOutput::y>("y", Presence::optional, {.helper = &h::number_schema}),
    field<&CursorPositionOutput::available>("available", Presence::optional, {.helper = &h::boolean_schema}),
    field<&CursorPositionOutput::source>("source", Presence::optional, {.helper = &h::string_schema}),
};
// A missing array element of the two texts is none as well.
constexpr FieldDesc kOverlayFields[] = {
    field<&AgentOverlayCapture::status>("status", Presence::required),
    field<&AgentOverlayCapture::method>(
        "method", Presence::defaulted,
        {.description = "Native mechanism that kept the overlay out, when `status` is `excluded`."}),
    field<&AgentOverlayCapture::reason>(
        "reason", Presence::defaulted,
        {.description = "Why the overlay could not be kept out, when `status` is `not_excluded`."}),
};
constexpr FieldDesc kDesktopFields[] = {
    field<&DesktopStateOutput::platform>("platform", Presence::required, {.helper = &h::platform_schema}),
    field<&DesktopStateOutput::display>("display", Presence::required),
    field<&DesktopStateOutput::screenshot_width>("screenshot_width", Presence::required,
                                                 {.helper = &h::integer_schema}),
    field<&DesktopStateOutput::screenshot_height>("screenshot_height", Presence::required,
                                                  {.helper = &h::integer_schema}),
    field<&DesktopStateOutput::screen_width>("screen_width", Presence::required, {.helper = &h::integer_schema}),
    field<&DesktopStateOutput::screen_height>("screen_height", Presence::required,
                                              {.helper = &h::integer_schema}),
    field<&DesktopStateOutput::scale_factor>("scale_factor", Presence::required, {.helper = &h::number_schema}),
    field<&DesktopStateOutput::screenshot_mime_type>("screenshot_mime_type", Presence::required,
                                                     {.helper = &h::png_mime_schema}),
    field<&DesktopStateOutput::screenshot_file_path>("screenshot_file_path", Presence::optional,
                                                     {.helper = &h::string_schema}),
    field<&DesktopStateOutput::agent_overlay_capture>(
        "agent_overlay_capture", Presence::optional,
        {.description = "Whether the Driver's own overlay pixels (agent cursor, session pill)\n"
                        "were kept out of this capture. Absent from producers that predate the\n"
                        "report."}),
};
constexpr FieldDesc kReadFields[] = {
    field<&ClipboardReadOutput::supported>("supported", Presence::required),
    field<&ClipboardReadOutput::types>("types", Presence::required),
    field<&ClipboardReadOutput::text>("text", Presence::optional,
                                      {.helper = &h::nullable_string_schema, .schema_required = true}),
    field<&ClipboardReadOutput::privacy_sensitive>("privacy_sensitive", Presence::required),
    field<&ClipboardReadOutput::content_redacted_from_telemetry>("content_redacted_from_telemetry",
                                                                 Presence::required),
};
constexpr FieldDesc kWriteFields[] = {
    field<&ClipboardWriteOutput::supported>("supported", Presence::required),
    field<&ClipboardWriteOutput::written_type>("written_type", Presence::required),
    field<&ClipboardWriteOutput::types>("types", Presence::required),
    field<&ClipboardWriteOutput::privacy_sensitive>("privacy_sensitive", Presence::required),
    field<&ClipboardWriteOutput::content_redacted_from_telemetry>("content_redacted_from_telemetry",
                                                                  Presence::required),
};

template <class T>
constexpr RecordDesc collecting(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name,
                    .module = "outputs",
                    .unknown = UnknownMembers::collect,
                    .array_form = false,
                    .fields = fields,
                    .collect = remainder_collector<&T::extra_members>(),
                    .write_remainder = remainder_writer<&T::extra_members>()};
}

constexpr RecordDesc kScreenDesc = collecting<ScreenSizeOutput>("ScreenSizeOutput", kScreenFields);
constexpr RecordDesc kCursorDesc = collecting<CursorPositionOutput>("CursorPositionOutput", kCursorFields);
constexpr RecordDesc kDesktopDesc = collecting<DesktopStateOutput>("DesktopStateOutput", kDesktopFields);
constexpr RecordDesc kOverlayDesc{
    .name = "AgentOverlayCapture",
    .module = "outputs",
    .description = "Report attached to desktop captures about Driver-owned overlay pixels.",
    .unknown = UnknownMembers::reject,
    .fields = kOverlayFields};
constexpr RecordDesc kReadDesc{.name = "ClipboardReadOutput", .module = "outputs", .fields = kReadFields};
constexpr RecordDesc kWriteDesc{.name = "ClipboardWriteOutput", .module = "outputs", .fields = kWriteFields};

constexpr std::string_view kPrivacyKept = "clipboard privacy metadata must remain enabled";

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

}  // namespace

const RecordDesc& contract_record(std::type_identity<ScreenSizeOutput>) {
  return kScreenDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorPositionOutput>) {
  return kCursorDesc;
}
const RecordDesc& contract_record(std::type_identity<AgentOverlayCapture>) {
  return kOverlayDesc;
}
const RecordDesc& contract_record(std::type_identity<DesktopStateOutput>) {
  return kDesktopDesc;
}
const RecordDesc& contract_record(std::type_identity<ClipboardReadOutput>) {
  return kReadDesc;
}
const RecordDesc& contract_record(std::type_identity<ClipboardWriteOutput>) {
  return kWriteDesc;
}

std::expected<void, std::string> validate_desktop_state_output(const DesktopStateOutput& output) {
  if (output.screenshot_mime_type != "image/png") {
    return fail("screenshot_mime_type must be image/png");
  }
  if (!output.agent_overlay_capture) {
    return {};
  }
  const auto& overlay = *output.agent_overlay_capture;
  bool consistent = false;
  switch (overlay.status) {
    case AgentOverlayCaptureStatus::excluded:
      consistent = overlay.method && !overlay.reason;
      break;
    case AgentOverlayCaptureStatus::not_present:
      consistent = !overlay.method && !overlay.reason;
      break;
    case AgentOverlayCaptureStatus::not_excluded:
      consistent = !overlay.method && overlay.reason;
      break;
  }
  if (!consistent) {
    return fail(
        "agent_overlay_capture: excluded requires only method, not_excluded requires only reason, not_present "
        "carries neither");
  }
  return {};
}

std::expected<void, std::string> validate_clipboard_read_output(const ClipboardReadOutput& output) {
  if (!output.supported) {
    return fail("successful clipboard reads must be supported");
  }
  if (!output.privacy_sensitive || !output.content_redacted_from_telemetry) {
    return fail(kPrivacyKept);
  }
  return {};
}

std::expected<void, std::string> validate_clipboard_write_output(const ClipboardWriteOutput& output) {
  if (!output.supported) {
    return fail("successful clipboard writes must be supported");
  }
  const auto& type = output.written_type;
  if (type != "text" && type != "image" && type != "file_url") {
    return fail("written_type must be text, image, or file_url");
  }
  if (!output.privacy_sensitive || !output.content_redacted_from_telemetry) {
    return fail(kPrivacyKept);
  }
  return {};
}

}  // namespace ovro_driver_contract::outputs
