#pragma once

// A scriptable host tool, a counting confirmation provider and a fixture that builds one driver runtime
// with a bound authorization context, for tests of the tool-call pipeline.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_doubles.hpp"
#include "ovro_driver_core/driver_runtime.hpp"
#include "ovro_driver_core/tool_call.hpp"

namespace ovro_driver_core::testing {

class ScriptedTool final : public DriverTool {
 public:
  ToolDefinition def;
  bool background = false;
  std::function<ToolCallOutcome(const Json&, std::stop_token)> on_call;
  std::function<AttestationResult(std::string_view, const Json&)> on_attest;
  std::function<std::optional<std::string>(std::string_view, const Json&, const Json&)> on_verify;
  std::function<bool(std::string_view, const Json&)> on_exempt;
  mutable std::mutex mutex;
  std::vector<Json> calls;

  const ToolDefinition& definition() const override { return def; }
  bool supports_background_delivery(const Json&) const override { return background; }
  bool is_class_exempt(std::string_view name, const Json& args, std::stop_token) override {
    return on_exempt ? on_exempt(name, args) : false;
  }
  AttestationResult attest_protected_resource(std::string_view name, const Json& args,
                                              std::stop_token) override {
    return on_attest ? on_attest(name, args) : AttestationResult(std::nullopt);
  }
  std::optional<std::string> verify_protected_resource(std::string_view name, const Json& args,
                                                       const Json& expected, std::stop_token) override {
    return on_verify ? on_verify(name, args, expected) : std::nullopt;
  }
  ToolCallOutcome call(const Json& args, std::stop_token stop) override {
    {
      std::scoped_lock lock(mutex);
      calls.push_back(args);
    }
    if (on_call) {
      return on_call(args, stop);
    }
    ToolCallOutcome outcome;
    outcome.content.push_back(ContentItem::make_text("ok"));
    return outcome;
  }
  Json last_call() const {
    std::scoped_lock lock(mutex);
    return calls.empty() ? Json(nullptr) : calls.back();
  }
};

class CountingProvider final : public ConfirmationProvider {
 public:
  std::atomic<int> asked{0};
  ConfirmationDecision decision = ConfirmationDecision::approve;
  std::mutex mutex;
  std::vector<std::string> summaries;

  ProviderValue approved() override { return {1, 2}; }
  void confirm(std::shared_ptr<const ProtectedConsentRequest> request, ConfirmationReply reply,
               std::stop_token) override {
    ++asked;
    {
      std::scoped_lock lock(mutex);
      summaries.push_back(request->human_summary);
    }
    reply.answer({request->request_digest, decision});
  }
};

struct PipelineFixture {
  explicit PipelineFixture(SessionPermissionMode mode = SessionPermissionMode::standard,
                           std::shared_ptr<CapabilityManifest> manifest = nullptr, std::string label = "host")
      : authorizations(open_config()) {
    driver.consent = std::make_shared<ConsentRegistry>("daemon-test", provider);
    driver.sessions = &sessions;
    bound = bind_context(authorizations, std::move(label), mode, std::move(manifest));
  }

  std::shared_ptr<ScriptedTool> add(const std::string& name, Json input_schema = Json::object()) {
    auto tool = std::make_shared<ScriptedTool>();
    tool->def.input_schema = std::move(input_schema);
    driver.tools.insert(name, tool);
    return tool;
  }

  ToolCallOutcome call(std::string_view name, Json arguments, CallRuntimeOptions options = {},
                       std::stop_token stop = {}) {
    return call_tool(driver, name, std::move(arguments), bound->context, options, stop);
  }

  std::string prefix() const { return runtime_namespace_prefix(bound->context->fields().runtime_generation); }

  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  SessionRegistry sessions;
  SessionAuthorizationRegistry authorizations;
  DriverRuntime driver;
  std::optional<BoundContext> bound;
};

inline std::string refusal_code(const ToolCallOutcome& outcome) {
  if (!outcome.structured_content) {
    return "";
  }
  const Json& content = *outcome.structured_content;
  if (content.contains("refusal")) {
    return content["refusal"].value("code", "");
  }
  return content.value("code", "");
}

inline std::string first_text(const ToolCallOutcome& outcome) {
  return outcome.content.empty() ? std::string() : outcome.content.front().text;
}

}  // namespace ovro_driver_core::testing
