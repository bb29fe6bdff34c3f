#include <gtest/gtest.h>

#include "core_doubles.hpp"
#include "ovro_driver_core/protected_class.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;
using testing::FakeManifest;
using M = SessionPermissionMode;

class ApprovingProvider final : public ConfirmationProvider {
 public:
  int prompts = 0;
  ProviderValue approved() override { return {1, 2}; }
  void confirm(std::shared_ptr<const ProtectedConsentRequest> request, ConfirmationReply reply,
               std::stop_token) override {
    ++prompts;
    reply.answer({request->request_digest, ConfirmationDecision::approve});
  }
};

class Admission : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock;
  std::shared_ptr<ApprovingProvider> provider = std::make_shared<ApprovingProvider>();
  ConsentRegistry consent{"daemon", provider, clock};

  std::shared_ptr<AuthorizationContext> context(M mode, std::shared_ptr<CapabilityManifest> manifest) {
    AuthorizationContext::Fields fields;
    fields.permission_mode = mode;
    fields.capability_manifest = std::move(manifest);
    fields.public_session = "pub";
    fields.transport_session = "direct-pub";
    return std::make_shared<AuthorizationContext>(fields, clock);
  }

  // "admitted", "granted" or the refusal's code and message.
  std::string admit(std::string class_name, const AuthorizationContext& ctx,
                    Json resource = Json{{"kind", "x"}}) {
    const ProtectedAdmission result = admit_protected_call(ProtectedAdmissionRequest{
        .idle_grant_lifetime = 1800s,
        .absolute_grant_lifetime = 28800s,
        .resource = std::move(resource),
        .consent = &consent,
        .context = &ctx,
        .class_name = std::move(class_name),
        .human_summary = "Allow Ovro to do it",
        .fallback_session_label = std::nullopt,
        .risk_class = ToolRiskClass::r2,
    });
    if (std::holds_alternative<Admitted>(result)) {
      return "admitted";
    }
    if (std::holds_alternative<Granted>(result)) {
      return "granted";
    }
    const ConfirmationError& error = std::get<Refused>(result).error;
    return std::string(error.refusal_code()) + ": " + error.message();
  }
};

TEST_F(Admission, ModeByRuleTable) {
  const std::string host_failed = "authorization_host_failed: confirmation provider failed: ";
  const std::string no_manifest =
      "bounded_resource_outside_manifest: protected resource is outside the capability manifest: bounded "
      "mode has "
      "no approved capability manifest";
  const struct {
    const char* class_name;  // one class per admission rule, 0 to 4
    std::string standard;
    std::string bounded_without_manifest;
    std::string bounded_with_manifest;
    std::string unrestricted;
  } rows[] = {
      {"desktop_input", "admitted", no_manifest, "admitted", "admitted"},
      {"computer_history", "granted", no_manifest, "admitted", "admitted"},
      {"process_control", host_failed + "adapter 'process_control' is denied in standard mode", no_manifest,
       "admitted", "admitted"},
      {"browser_unbounded_script",
       host_failed + "adapter 'browser_unbounded_script' is denied in standard mode",
       host_failed + "adapter 'browser_unbounded_script' is denied in bounded mode",
       host_failed + "adapter 'browser_unbounded_script' is denied in bounded mode", "admitted"},
      {"os_permission_prompt", host_failed + "adapter 'os_permission_prompt' is denied in standard mode",
       host_failed + "adapter 'os_permission_prompt' is denied in bounded mode",
       host_failed + "adapter 'os_permission_prompt' is denied in bounded mode",
       host_failed + "adapter 'os_permission_prompt' is denied in unrestricted mode"},
  };
  auto manifest = std::make_shared<FakeManifest>();
  for (const auto& row : rows) {
    EXPECT_EQ(admit(row.class_name, *context(M::standard, nullptr)), row.standard) << row.class_name;
    EXPECT_EQ(admit(row.class_name, *context(M::bounded, nullptr)), row.bounded_without_manifest)
        << row.class_name;
    EXPECT_EQ(admit(row.class_name, *context(M::bounded, manifest)), row.bounded_with_manifest)
        << row.class_name;
    EXPECT_EQ(admit(row.class_name, *context(M::unrestricted, nullptr)), row.unrestricted) << row.class_name;
  }
  EXPECT_EQ(provider->prompts, 1);
  EXPECT_EQ(admit("devices", *context(M::unrestricted, nullptr)),
            host_failed + "adapter 'devices' is denied in unrestricted mode");
  EXPECT_EQ(admit("shell_and_network", *context(M::unrestricted, nullptr)),
            host_failed + "adapter 'shell_and_network' is denied in unrestricted mode");
}

TEST_F(Admission, ABoundManifestIsACeilingInEveryMode) {
  auto refusing = std::make_shared<FakeManifest>();
  refusing->resource_refusal = "desktop-wide input is outside the capability manifest";
  for (M mode : {M::standard, M::bounded, M::unrestricted}) {
    EXPECT_EQ(admit("desktop_input", *context(mode, refusing)),
              "bounded_resource_outside_manifest: protected resource is outside the capability manifest: "
              "desktop-wide input is outside the capability manifest");
  }
  EXPECT_EQ(refusing->admitted_classes.front(), "desktop_input");
}

TEST_F(Admission, DriverOwnedProcessesNeedNoPromptInStandardMode) {
  auto standard = context(M::standard, nullptr);
  EXPECT_EQ(admit("process_control", *standard, Json{{"driver_owned", true}}), "admitted");
  const std::string denied =
      "authorization_host_failed: confirmation provider failed: adapter 'process_control' is denied in "
      "standard mode";
  EXPECT_EQ(admit("process_control", *standard, Json{{"driver_owned", false}}), denied);
  EXPECT_EQ(admit("process_control", *standard, Json{{"driver_owned", "true"}}), denied);
  EXPECT_EQ(admit("process_control", *standard, Json::object()), denied);
  EXPECT_EQ(admit("process_control", *context(M::bounded, std::make_shared<FakeManifest>()),
                  Json{{"driver_owned", false}}),
            "admitted");
}

TEST_F(Admission, UnknownClassesAndAMissingRegistryAreRefused) {
  EXPECT_EQ(admit("no_such_class", *context(M::unrestricted, nullptr)),
            "authorization_host_failed: confirmation provider failed: protected resource adapter "
            "'no_such_class' is "
            "not registered");
  const ProtectedAdmission result = admit_protected_call(ProtectedAdmissionRequest{
      .resource = Json::object(),
      .consent = nullptr,
      .context = context(M::standard, nullptr).get(),
      .class_name = "computer_history",
  });
  ASSERT_TRUE(std::holds_alternative<Refused>(result));
  EXPECT_EQ(std::get<Refused>(result).error.kind, ConfirmationErrorKind::no_provider);
}

TEST_F(Admission, AValidGrantIsReusedWithoutAPrompt) {
  auto standard = context(M::standard, nullptr);
  EXPECT_EQ(admit("computer_history", *standard), "granted");
  EXPECT_EQ(admit("computer_history", *standard), "granted");
  EXPECT_EQ(provider->prompts, 1);
  EXPECT_EQ(admit("computer_history", *standard, Json{{"kind", "y"}}), "granted");
  EXPECT_EQ(provider->prompts, 2);
}

TEST(LaunchedProcesses, FingerprintsMatchByPidStartTimeAndKnownExecutable) {
  LaunchedProcessRegistry launched;
  launched.record_launch("s", {.pid = 42, .start_time = 100, .executable = std::nullopt});
  EXPECT_TRUE(launched.is_launched("s", {.pid = 42, .start_time = 100, .executable = "/usr/bin/app"}));
  EXPECT_FALSE(launched.is_launched("other", {.pid = 42, .start_time = 100, .executable = std::nullopt}));
  EXPECT_FALSE(launched.is_launched("s", {.pid = 43, .start_time = 100, .executable = std::nullopt}));
  EXPECT_TRUE(launched.has_launched_pid("s", 42));

  // A recycled pid: another start time. The entry is forgotten.
  EXPECT_FALSE(launched.is_launched("s", {.pid = 42, .start_time = 101, .executable = std::nullopt}));
  EXPECT_FALSE(launched.has_launched_pid("s", 42));

  launched.record_launch("s", {.pid = 7, .start_time = std::nullopt, .executable = "/bin/a"});
  EXPECT_FALSE(launched.is_launched("s", {.pid = 7, .start_time = std::nullopt, .executable = "/bin/b"}));
  launched.record_launch("s", {.pid = 7, .start_time = std::nullopt, .executable = "/bin/a"});
  launched.record_launch("s", {.pid = 7, .start_time = 5, .executable = "/bin/a"});  // replaces
  EXPECT_FALSE(launched.is_launched("s", {.pid = 7, .start_time = std::nullopt, .executable = "/bin/a"}));
}

}  // namespace
}  // namespace ovro_driver_core
