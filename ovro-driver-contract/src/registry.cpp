#include "ovro_driver_contract/registry.hpp"

#include <array>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_contract/verification.hpp"
#include "ovro_driver_contract/visual.hpp"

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

// A tool input: written by callers, never read back here; only its schema is published.
template <class T>
constexpr ContractTypeEntry input_only(std::string_view name) {
  return ContractTypeEntry{name,    &Codec<T>::identity, ContractEnum<T>,
                           nullptr, &input_schema<T>,    SchemaRole::input};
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
    readable<verification::VerifyStateOutput>("VerifyStateOutput", output),
    readable<verification::PredicateOutcome>("PredicateOutcome", nested),
    input_only<verification::VerifyStateInput>("VerifyStateInput"),
    readable<verification::UnknownReason>("UnknownReason", none),
    readable<visual::VisualRegionKind>("VisualRegionKind", nested),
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
  if (auto tool = find_tool_types(name)) {
    auto input = schema_of_type(tool->input_type);
    auto output = schema_of_type(tool->output_type);
    if (!input || !output) {
      return std::nullopt;
    }
    Value schemas = Value::object();
    schemas["input"] = std::move(*input);
    schemas["output"] = std::move(*output);
    if (!tool->error_type.empty()) {
      auto error = schema_of_type(tool->error_type);
      if (!error) {
        return std::nullopt;
      }
      schemas["error"] = std::move(*error);
    }
    return schemas;
  }
  return schema_of_type(name);
}

}  // namespace ovro_driver_contract
