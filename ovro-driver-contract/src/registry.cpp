#include "ovro_driver_contract/registry.hpp"

#include <array>

#include "ovro_driver_contract/action_inputs.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/cursor_inputs.hpp"
#include "ovro_driver_contract/cursor_outputs.hpp"
#include "ovro_driver_contract/desktop_outputs.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/session_inputs.hpp"
#include "ovro_driver_contract/session_outputs.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_contract/verification.hpp"
#include "ovro_driver_contract/visual.hpp"
#include "ovro_driver_contract/windows.hpp"

namespace ovro_driver_contract {
namespace {

template <class T>
Read<Value> canonical(Value&& value) {
  auto record = read<T>(std::move(value));
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  return write(*record);
}

template <class T>
Value nested_schema() {
  return build_root_schema<T>(ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
}

template <class T>
Value input_schema() {
  return tool_input_schema<T>();
}

// An output type is closed at the root when a tool that returns it says so; an error type always is.
template <class T>
Value output_schema() {
  const std::string name = Codec<T>::identity().name;
  bool additional_properties = true;
  for (const auto& tool : tool_types()) {
    if (tool.output_type == name) {
      additional_properties = tool.output_additional_properties;
    }
    if (tool.error_type == name) {
      additional_properties = false;
    }
  }
  return tool_output_schema<T>(additional_properties);
}

template <class T>
constexpr ContractTypeEntry readable(std::string_view name, SchemaRole role) {
  ContractTypeEntry entry{name, &Codec<T>::identity, ContractEnum<T>, &canonical<T>, nullptr, role};
  switch (role) {
    case SchemaRole::nested:
      entry.published_schema = &nested_schema<T>;
      break;
    case SchemaRole::input:
      entry.published_schema = &input_schema<T>;
      break;
    case SchemaRole::output:
      entry.published_schema = &output_schema<T>;
      break;
    case SchemaRole::none:
      break;
  }
  return entry;
}

template <class T>
constexpr ContractTypeEntry schema_only(std::string_view name) {
  return ContractTypeEntry{name,    &Codec<T>::identity, ContractEnum<T>,
                           nullptr, &nested_schema<T>,   SchemaRole::nested};
}

// A type whose schema is published but which the system never reads back: the tool inputs, and the
// visual parse error.
template <class T>
constexpr ContractTypeEntry published(std::string_view name, SchemaRole role) {
  ContractTypeEntry entry = readable<T>(name, role);
  entry.read_canonical = nullptr;
  return entry;
}
template <class T>
constexpr ContractTypeEntry input_only(std::string_view name) {
  return published<T>(name, SchemaRole::input);
}

using SchemaRole::nested;
using SchemaRole::none;
using SchemaRole::output;

constexpr std::array kTypes = {
    readable<outputs::ActionResult>("ActionResult", output),
    readable<outputs::ActionDelivery>("ActionDelivery", nested),
    readable<outputs::ActionEvidence>("ActionEvidence", nested),
    readable<outputs::ActionEscalation>("ActionEscalation", nested),
    readable<outputs::ActionError>("ActionError", nested),
    readable<outputs::ActionEffect>("ActionEffect", nested),
    readable<outputs::ActionRoute>("ActionRoute", nested),
    readable<outputs::ActionDeliveryMode>("ActionDeliveryMode", nested),
    readable<outputs::ActionEvidenceKind>("ActionEvidenceKind", nested),
    readable<outputs::ActionEscalationReason>("ActionEscalationReason", nested),
    readable<outputs::ActionEscalationTarget>("ActionEscalationTarget", nested),
    readable<outputs::AgentOverlayCaptureStatus>("AgentOverlayCaptureStatus", nested),
    readable<outputs::EffectiveScope>("EffectiveScope", nested),
    readable<outputs::Platform>("Platform", none),
    readable<outputs::SessionLifecycleState>("SessionLifecycleState", nested),
    readable<outputs::SessionTransportOutput>("SessionTransportOutput", nested),
    readable<outputs::SessionClientKindOutput>("SessionClientKindOutput", nested),
    readable<inputs::ActionTarget>("ActionTarget", nested),
    readable<inputs::CaptureScope>("CaptureScope", nested),
    readable<inputs::EscalationReason>("EscalationReason", nested),
    schema_only<inputs::InputDeliveryMode>("InputDeliveryMode"),
    readable<cursor::CursorAction>("CursorAction", nested),
    readable<cursor::CursorMotionStyle>("CursorMotionStyle", none),
    readable<cursor::CursorMotionTiming>("CursorMotionTiming", none),
    readable<cursor::CursorReducedMotion>("CursorReducedMotion", nested),
    readable<cursor::CursorMotionEffects>("CursorMotionEffects", nested),
    readable<cursor::CursorMotionEffectsOutput>("CursorMotionEffectsOutput", nested),
    readable<cursor::CursorThemeSelection>("CursorThemeSelection", nested),
    readable<verification::VerificationStatus>("VerificationStatus", nested),
    readable<verification::UnknownReason>("UnknownReason", none),
    readable<verification::VerifyStateOutput>("VerifyStateOutput", output),
    readable<verification::PredicateOutcome>("PredicateOutcome", nested),
    readable<visual::VisualRegionKind>("VisualRegionKind", nested),
    schema_only<visual::VisualParseErrorCode>("VisualParseErrorCode"),
    readable<visual::ParseVisualRegionsOutput>("ParseVisualRegionsOutput", output),
    readable<visual::VisualCaptureProvenance>("VisualCaptureProvenance", nested),
    readable<visual::VisualCaptureSource>("VisualCaptureSource", nested),
    readable<visual::VisualActionCoordinateSpace>("VisualActionCoordinateSpace", nested),
    readable<visual::VisualScreenshotReference>("VisualScreenshotReference", nested),
    readable<visual::VisualParserMetadata>("VisualParserMetadata", nested),
    readable<visual::VisualRegion>("VisualRegion", nested),
    readable<visual::VisualRegionBounds>("VisualRegionBounds", nested),
    readable<visual::VisualParseWarning>("VisualParseWarning", nested),
    readable<visual::VisualParseTiming>("VisualParseTiming", nested),
    schema_only<visual::ParseVisualRegionsOptions>("ParseVisualRegionsOptions"),
    published<visual::VisualParseError>("VisualParseError", output),
    readable<outputs::SessionOutput>("SessionOutput", output),
    readable<outputs::ListSessionsOutput>("ListSessionsOutput", output),
    readable<outputs::SessionStateOutput>("SessionStateOutput", output),
    readable<outputs::StartSessionOutput>("StartSessionOutput", output),
    readable<outputs::EndSessionOutput>("EndSessionOutput", output),
    readable<outputs::ScreenSizeOutput>("ScreenSizeOutput", output),
    readable<outputs::CursorPositionOutput>("CursorPositionOutput", output),
    readable<outputs::DesktopStateOutput>("DesktopStateOutput", output),
    readable<outputs::AgentOverlayCapture>("AgentOverlayCapture", nested),
    readable<outputs::ClipboardReadOutput>("ClipboardReadOutput", output),
    readable<outputs::ClipboardWriteOutput>("ClipboardWriteOutput", output),
    readable<outputs::GetAgentCursorStateOutput>("GetAgentCursorStateOutput", output),
    readable<outputs::SetAgentCursorEnabledOutput>("SetAgentCursorEnabledOutput", output),
    readable<outputs::SetAgentCursorMotionOutput>("SetAgentCursorMotionOutput", output),
    readable<outputs::SetAgentCursorThemeOutput>("SetAgentCursorThemeOutput", output),
    readable<outputs::CursorPointOutput>("CursorPointOutput", nested),
    readable<outputs::CursorThemeOutput>("CursorThemeOutput", nested),
    readable<outputs::CursorVisualOutput>("CursorVisualOutput", nested),
    readable<outputs::CursorMotionOutput>("CursorMotionOutput", nested),
    readable<inputs::CursorMotionSelection>("CursorMotionSelection", nested),
    readable<windows::ListAppsOutput>("ListAppsOutput", output),
    readable<windows::AppInfo>("AppInfo", nested),
    readable<windows::ListWindowsOutput>("ListWindowsOutput", output),
    readable<windows::WindowInfo>("WindowInfo", nested),
    readable<windows::WindowBounds>("WindowBounds", nested),
    readable<windows::WindowStateOutput>("WindowStateOutput", output),
    readable<windows::WindowElement>("WindowElement", nested),
    readable<windows::ElementFrame>("ElementFrame", nested),
    schema_only<inputs::ScrollDirection>("ScrollDirection"),
    input_only<inputs::ClickInput>("ClickInput"),
    input_only<inputs::DragInput>("DragInput"),
    input_only<inputs::ScrollInput>("ScrollInput"),
    input_only<inputs::MoveCursorInput>("MoveCursorInput"),
    input_only<inputs::TypeTextInput>("TypeTextInput"),
    input_only<inputs::PressKeyInput>("PressKeyInput"),
    input_only<inputs::HotkeyInput>("HotkeyInput"),
    input_only<inputs::InvokeMenuInput>("InvokeMenuInput"),
    input_only<inputs::SetWindowFrameInput>("SetWindowFrameInput"),
    input_only<inputs::StartSessionInput>("StartSessionInput"),
    input_only<inputs::EndSessionInput>("EndSessionInput"),
    input_only<inputs::GetSessionInput>("GetSessionInput"),
    input_only<inputs::GetSessionStateInput>("GetSessionStateInput"),
    input_only<inputs::ListSessionsInput>("ListSessionsInput"),
    input_only<inputs::EscalateSessionInput>("EscalateSessionInput"),
    input_only<inputs::GetDesktopStateInput>("GetDesktopStateInput"),
    input_only<inputs::GetCursorPositionInput>("GetCursorPositionInput"),
    input_only<inputs::GetScreenSizeInput>("GetScreenSizeInput"),
    input_only<inputs::ClipboardReadInput>("ClipboardReadInput"),
    input_only<inputs::ClipboardWriteInput>("ClipboardWriteInput"),
    input_only<inputs::GetAgentCursorStateInput>("GetAgentCursorStateInput"),
    input_only<inputs::SetAgentCursorEnabledInput>("SetAgentCursorEnabledInput"),
    input_only<inputs::SetAgentCursorThemeInput>("SetAgentCursorThemeInput"),
    input_only<inputs::SetAgentCursorMotionInput>("SetAgentCursorMotionInput"),
    input_only<windows::ListAppsInput>("ListAppsInput"),
    input_only<windows::ListWindowsInput>("ListWindowsInput"),
    input_only<windows::GetWindowStateInput>("GetWindowStateInput"),
    input_only<verification::VerifyStateInput>("VerifyStateInput"),
    input_only<visual::ParseVisualRegionsInput>("ParseVisualRegionsInput"),
};

std::optional<Value> schema_of_type(std::string_view name) {
  const auto* entry = find_contract_type(name);
  if (entry == nullptr || entry->published_schema == nullptr) {
    return std::nullopt;
  }
  return entry->published_schema();
}

}  // namespace

std::span<const ContractTypeEntry> contract_types() {
  return kTypes;
}

const ContractTypeEntry* find_contract_type(std::string_view name) {
  for (const auto& entry : kTypes) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<Value> published_schema_by_name(std::string_view name) {
  if (auto tool = find_tool_descriptor(name)) {
    Value schemas = Value::object();
    schemas["input"] = std::move(tool->input_schema);
    if (tool->output_schema) {
      schemas["output"] = std::move(*tool->output_schema);
    }
    if (tool->error_schema) {
      schemas["error"] = std::move(*tool->error_schema);
    }
    return schemas;
  }
  return schema_of_type(name);
}

}  // namespace ovro_driver_contract
