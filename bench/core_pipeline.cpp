// A no-op tool call through the whole tool-call pipeline: authorization, lookup, argument checks, call
// gate, protected-class gates, session admission, dispatch, output checks. Goal: median ≤ 50 µs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "ovro_driver_core/tool_call.hpp"
#include "spread.hpp"
#include "support/uuid.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using namespace std::chrono_literals;

class NoopTool final : public core::DriverTool {
 public:
  const core::ToolDefinition& definition() const override { return def_; }
  bool supports_background_delivery(const Json&) const override { return false; }
  bool is_class_exempt(std::string_view, const Json&, std::stop_token) override { return false; }
  core::AttestationResult attest_protected_resource(std::string_view, const Json&, std::stop_token) override {
    return std::nullopt;
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const Json&, const Json&,
                                                       std::stop_token) override {
    return std::nullopt;
  }
  core::ToolCallOutcome call(const Json&, std::stop_token) override {
    core::ToolCallOutcome outcome;
    outcome.content.push_back(core::ContentItem::make_text("ok"));
    return outcome;
  }

 private:
  core::ToolDefinition def_{
      .input_schema =
          Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}};
};

void BM_NoopToolCall(benchmark::State& state) {
  core::SessionAuthorizationRegistry authorizations(
      core::SessionAuthorizationConfig{.session_ttl_ceiling = std::chrono::nanoseconds(24h),
                                       .idle_ttl_ceiling = std::chrono::nanoseconds(1h),
                                       .allowed_modes = {core::SessionPermissionMode::standard},
                                       .per_session_delegation = true,
                                       .runtime_generation = support::uuid::v4_bytes()});
  auto [lease, connection] = authorizations.new_trusted_host_lease();
  if (!authorizations.bind(lease, connection,
                           {.public_session = "bench",
                            .transport_session = "direct-bench",
                            .session_ttl = 1h,
                            .idle_ttl = 10min})) {
    state.SkipWithError("bind failed");
    return;
  }
  auto context = authorizations.attach(connection, "bench", "direct-bench");
  if (!context) {
    state.SkipWithError("attach failed");
    return;
  }
  core::SessionRegistry sessions;
  core::DriverRuntime driver;
  driver.sessions = &sessions;
  driver.tools.insert("probe", std::make_shared<NoopTool>());
  const core::CallRuntimeOptions options;
  const std::shared_ptr<const core::AuthorizationContext> shared = *context;
  for (auto _ : state) {
    core::ToolCallOutcome outcome = core::call_tool(driver, "probe", Json{{"session", "s"}}, shared, options);
    if (outcome.is_error || outcome.content.size() != 1 || outcome.content[0].text != "ok") {
      state.SkipWithError("the no-op call did not succeed");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_NoopToolCall)->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
