// Call arguments from outside through the whole tool-call pipeline: every call ends in an outcome that
// says something, and restoring the runtime namespace gives back exactly what namespacing put in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "ovro_driver_core/output_projection.hpp"
#include "ovro_driver_core/tool_call.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using namespace std::chrono_literals;

class EchoTool final : public core::DriverTool {
 public:
  const core::ToolDefinition& definition() const override { return def_; }
  bool supports_background_delivery(const Json&) const override { return true; }
  bool is_class_exempt(std::string_view, const Json&, std::stop_token) override { return true; }
  core::AttestationResult attest_protected_resource(std::string_view, const Json&, std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const Json&, const Json&,
                                                       std::stop_token) override {
    return std::nullopt;
  }
  core::ToolCallOutcome call(const Json& arguments, std::stop_token) override {
    core::ToolCallOutcome outcome;
    outcome.content.push_back(core::ContentItem::make_text(support::json::write_compact(arguments)));
    return outcome;
  }

 private:
  core::ToolDefinition def_;
};

struct Runtime {
  Runtime() : authorizations(config()) {
    auto [lease, connection] = authorizations.new_trusted_host_lease();
    authorizations.bind(lease, connection,
                        {.public_session = "fuzz",
                         .transport_session = "direct-fuzz",
                         .session_ttl = 1h,
                         .idle_ttl = 1h,
                         .permission_mode = core::SessionPermissionMode::unrestricted});
    context = *authorizations.attach(connection, "fuzz", "direct-fuzz");
    driver.sessions = &sessions;
    for (std::string_view name :
         {"probe", "click", "type_text", "get_window_state", "set_config", "kill_app"}) {
      driver.tools.insert(std::string(name), std::make_shared<EchoTool>());
    }
  }
  static core::SessionAuthorizationConfig config() {
    return {.session_ttl_ceiling = std::chrono::nanoseconds(24h),
            .idle_ttl_ceiling = std::chrono::nanoseconds(24h),
            .allowed_modes = {core::SessionPermissionMode::unrestricted},
            .trusted_risk_acceptance = true,
            .per_session_delegation = true,
            .runtime_generation = support::uuid::v4_bytes()};
  }
  core::SessionAuthorizationRegistry authorizations;
  std::shared_ptr<const core::AuthorizationContext> context;
  core::SessionRegistry sessions;
  core::DriverRuntime driver;
};

Json namespaced(const Json& value, const std::string& prefix) {
  if (value.is_string()) {
    return prefix + value.get<std::string>();
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) {
      out.push_back(namespaced(element, prefix));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      out[prefix + key] = namespaced(member, prefix);
    }
    return out;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Runtime runtime;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) {
    return 0;
  }
  auto arguments = support::json::parse(input.substr(newline + 1));
  if (!arguments) {
    return 0;
  }
  const std::string tool(input.substr(0, newline));
  core::ToolCallOutcome outcome = core::call_tool(runtime.driver, tool, *arguments, runtime.context, {});
  core_fuzz::check(!outcome.content.empty());

  if (support::json::write_compact(*arguments).find(core::kRuntimeNamespaceTag) == std::string::npos) {
    const std::string prefix = core::runtime_namespace_prefix(runtime.context->fields().runtime_generation);
    core::ToolCallOutcome echoed;
    echoed.structured_content = namespaced(*arguments, prefix);
    core::restore_runtime_namespace(echoed, prefix);
    core_fuzz::check(!echoed.is_error && echoed.structured_content == *arguments);
  }
  return 0;
}
