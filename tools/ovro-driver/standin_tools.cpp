#include "standin_tools.hpp"

#include <algorithm>
#include <stdexcept>

#include "ovro_driver_contract/catalog.hpp"
#include "tool_results.hpp"

namespace ovro_driver_standin {
namespace {

using ovro_driver_core::ContentItem;
using ovro_driver_core::Json;
using ovro_driver_core::ToolCallOutcome;

class StandInTool final : public ovro_driver_core::DriverTool {
 public:
  StandInTool(std::string name, const ovro_driver_contract::ToolCatalog& catalog) : name_(std::move(name)) {
    auto descriptor = std::ranges::find(catalog.tools, name_, &ovro_driver_contract::ToolDescriptor::name);
    if (descriptor != catalog.tools.end()) {
      definition_.input_schema = descriptor->input_schema;
    }
    if (auto result = tool_result(name_)) {
      fixed_ = outcome_from_result(*result);
    }
  }

  const ovro_driver_core::ToolDefinition& definition() const override { return definition_; }
  // The stand-in injects nothing, so no call needs the input permit's exclusive hold.
  bool supports_background_delivery(const Json&) const override { return false; }
  bool is_class_exempt(std::string_view, const Json&, std::stop_token) override { return false; }
  ovro_driver_core::AttestationResult attest_protected_resource(std::string_view, const Json&,
                                                                std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const Json&, const Json&,
                                                       std::stop_token) override {
    return std::nullopt;
  }

  ToolCallOutcome call(const Json&, std::stop_token) override {
    if (!fixed_) {
      throw std::runtime_error("no result for " + name_);
    }
    return *fixed_;
  }

 private:
  std::string name_;
  ovro_driver_core::ToolDefinition definition_;
  std::optional<ToolCallOutcome> fixed_;
};

}  // namespace

std::optional<ToolCallOutcome> outcome_from_result(const Json& result) {
  if (!result.is_object()) {
    return std::nullopt;
  }
  ToolCallOutcome outcome;
  if (auto content = result.find("content"); content != result.end() && content->is_array()) {
    for (const auto& item : *content) {
      if (item.is_object() && item.value("type", "") == "text" && item.contains("text") &&
          item["text"].is_string()) {
        auto text = ContentItem::make_text(item["text"].get<std::string>());
        if (auto annotations = item.find("annotations"); annotations != item.end()) {
          text.annotation = *annotations;
        }
        outcome.content.push_back(std::move(text));
      } else {
        ContentItem other;
        other.kind = ContentItem::Kind::other;
        other.data = item;
        outcome.content.push_back(std::move(other));
      }
    }
  }
  if (auto error = result.find("isError"); error != result.end() && error->is_boolean()) {
    outcome.is_error = error->get<bool>();
  }
  if (auto structured = result.find("structuredContent");
      structured != result.end() && !structured->is_null()) {
    outcome.structured_content = *structured;
  }
  return outcome;
}

void register_standin_tools(ovro_driver_core::ToolRegistry& tools) {
  // Built once for all the tools: each build makes every schema, which is most of the start-up.
  const auto catalog = ovro_driver_contract::build_tool_catalog();
  for (const auto& name : tool_names()) {
    tools.insert(name, std::make_shared<StandInTool>(name, catalog));
  }
}

}  // namespace ovro_driver_standin
