// Run-time admission against a loaded manifest: lifetime on a manual clock, tool sets, browser
// arguments, protected resources and file scopes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ovro_driver_core/manifest.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using Json = support::json::Value;
using namespace std::chrono_literals;

class ManualClock final : public core::ManifestClock {
 public:
  std::optional<std::uint64_t> unix_millis() const override { return wall; }
  std::chrono::steady_clock::time_point monotonic() const override { return steady; }

  std::optional<std::uint64_t> wall = 1'000'000;
  std::chrono::steady_clock::time_point steady{};
};

class ManifestAdmission : public testing::Test {
 protected:
  std::shared_ptr<core::LoadedCapabilityManifest> load(const std::string& text) {
    const fs::path file = dir_.write("m" + std::to_string(++count_) + ".yaml", text);
    auto loaded = core::load_capability_manifest(file.string(), clock_);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : nullptr;
  }

  velkor_test::TempDir dir_{"admission"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  int count_ = 0;
};

std::string text_of(const std::optional<std::string>& refusal) {
  return refusal.value_or("pass");
}

TEST_F(ManifestAdmission, AbsoluteExpiryIsInclusive) {
  auto m = load("version: 3\nexpires_after: 1s\nallow: {tools: [click]}\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->expires_at_unix_ms, 1'001'000u);
  clock_->wall = 1'001'000;
  EXPECT_EQ(text_of(m->check_lifetime()), "pass");
  clock_->wall = 1'001'001;
  EXPECT_EQ(text_of(m->check_lifetime()), "capability manifest expired");
  clock_->wall.reset();  // before 1970: not enforced
  EXPECT_EQ(text_of(m->check_lifetime()), "pass");
}

TEST_F(ManifestAdmission, IdleTimeoutOnAManualClock) {
  auto m = load("version: 3\nidle_timeout: 10s\nallow: {tools: [click]}\n");
  ASSERT_TRUE(m);
  clock_->steady += 10s;
  EXPECT_EQ(text_of(m->touch_activity()), "pass");  // exactly the timeout is still live
  clock_->steady += 10s;
  EXPECT_EQ(text_of(m->check_lifetime()), "pass");  // the touch restarted the clock
  clock_->steady += 1ns;
  EXPECT_EQ(text_of(m->check_lifetime()), "capability manifest idle timeout exceeded");
  EXPECT_TRUE(m->idle_expired());
  clock_->steady -= 20s;  // latched: no later reading revives it
  EXPECT_EQ(text_of(m->touch_activity()), "capability manifest idle timeout exceeded");

  auto forever = load("version: 3\nallow: {tools: [click]}\n");
  clock_->steady += 1000h;
  EXPECT_EQ(text_of(forever->touch_activity()), "pass");
  EXPECT_FALSE(forever->idle_expired());
}

TEST_F(ManifestAdmission, ExpiryIsReportedBeforeIdleness) {
  auto m = load("version: 3\nexpires_after: 10s\nidle_timeout: 5s\nallow: {tools: [click]}\n");
  clock_->steady += 6s;
  EXPECT_EQ(text_of(m->check_lifetime()), "capability manifest idle timeout exceeded");
  clock_->wall = *clock_->wall + 10'001;
  EXPECT_EQ(text_of(m->check_lifetime()), "capability manifest expired");
}

TEST_F(ManifestAdmission, BindingInBoundedModeNeedsBothDeadlines) {
  auto m = load("version: 3\nidle_timeout: 5s\nallow: {tools: [click]}\n");
  EXPECT_EQ(text_of(core::ensure_manifest_live(*m, core::SessionPermissionMode::bounded)),
            "bounded mode requires capability manifest expires_after and idle_timeout");
  EXPECT_EQ(text_of(core::ensure_manifest_live(*m, core::SessionPermissionMode::standard)), "pass");
}

TEST_F(ManifestAdmission, ToolSets) {
  auto m = load(
      "version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\n"
      "allow: {tools: [type_text, click]}\nask: {tools: [scroll]}\n");
  EXPECT_EQ(m->tool_set_contains("type_text_chars"), core::ToolSetMembership::allowed);
  EXPECT_EQ(m->tool_set_contains("scroll"), core::ToolSetMembership::denied);
  EXPECT_EQ(m->tool_set_contains("Click"), core::ToolSetMembership::none);
}

TEST_F(ManifestAdmission, BrowserArguments) {
  auto m = load(
      "version: 3\nallow: {tools: [browser_navigate, browser_prepare]}\n"
      "resources: {browser: {origins: ['https://a.example'], existing_profiles: [{pid: 7, window_id: "
      "9}]}}\n");
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"browser_navigate", R"({"url":"https://a.example/path?q"})", "pass"},
      {"browser_navigate", R"({"url":"https://a.example:444/"})",
       "the live browser origin is outside the capability manifest"},
      {"browser_navigate", R"({"url":"notaurl"})", "invalid browser URL or origin 'notaurl'"},
      {"browser_navigate", R"({})", "bounded browser navigation requires url"},
      {"browser_prepare", R"({"strategy":{"kind":"isolated"}})", "pass"},
      {"browser_prepare", R"({})", "pass"},
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"},"pid":7,"window_id":9})", "pass"},
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"},"pid":12.0,"window_id":9})",
       "bounded existing-profile access requires pid"},
      {"browser_prepare",
       R"({"strategy":{"kind":"existing_profile"},"pid":9223372036854775808,"window_id":9})",
       "bounded existing-profile access requires pid"},
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"},"pid":7,"window_id":-1})",
       "bounded existing-profile access requires window_id"},
      {"browser_prepare", R"({"strategy":{"kind":"existing_profile"},"pid":-7,"window_id":9})",
       "browser pid -7 window 9 is outside the capability manifest"},
      {"click", R"(5)", "pass"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(m->bounded_browser_resource_from_args(c.tool, Json::parse(c.args))), c.expected)
        << c.tool << " " << c.args;
  }
}

TEST_F(ManifestAdmission, ProtectedResources) {
  dir_.write("data/a.txt", "a");
  const std::string data = fs::canonical(dir_.path()).string() + "/data";
  std::string manifest =
      "version: 3\nallow: {tools: [browser_navigate]}\n"
      "resources:\n"
      "  desktop: {windows: [{pid: 5, window_id: 6}], applications: [8]}\n"
      "  browser: {origins: ['https://a.example'], existing_profiles: [{pid: 7, window_id: 9}]}\n"
      "  apps: [{bundle_id: com.example.x}, {executable: '/usr/bin/env', terminate: driver_launched}]\n"
      "  processes: {terminate: [11]}\n"
      "  computer_history: {operations: [status]}\n"
      "  driver_configuration: {changes: [{key: b, value: 1.0}, {key: a, value: true}]}\n"
      "  files: {read: ['DATA/a.txt'], write: [{dir: 'DATA', recursive: false}]}\n";
  for (std::size_t at; (at = manifest.find("DATA")) != std::string::npos;) {
    manifest.replace(at, 4, data);
  }
  auto m = load(manifest);
  ASSERT_TRUE(m);
  const std::string env = fs::canonical("/usr/bin/env").string();
  struct Case {
    std::string_view class_name;
    std::string scope;
    std::string expected;
  };
  const Case cases[] = {
      {"desktop_input", "5", "desktop_input did not attest a resource kind"},
      {"desktop_input", R"({"kind":"window_input","pid":5,"window_id":6})", "pass"},
      {"desktop_input", R"({"kind":"window_input","pid":7,"window_id":9})", "pass"},
      {"desktop_input", R"({"kind":"window_input","pid":1,"window_id":2,"bundle_id":"com.example.x"})",
       "pass"},
      {"desktop_input", R"({"kind":"window_input","pid":1,"window_id":2})",
       "desktop pid 1 window 2 is outside the capability manifest"},
      {"desktop_input", R"({"kind":"window_input","pid":1})", "window resource did not attest a window_id"},
      {"desktop_input", R"({"kind":"display_input"})",
       "desktop-wide input is outside the capability manifest"},
      {"desktop_input", R"({"kind":"application_input","pid":7})", "pass"},
      {"desktop_input", R"({"kind":"application_input","pid":8})", "pass"},
      {"desktop_input",
       R"({"kind":"application_input","pid":3,"fingerprint":{"executable":5},"executable":")" + env + R"("})",
       "desktop application pid 3 is outside the capability manifest"},
      {"desktop_input", R"({"kind":"application_input","pid":3,"launch_path":")" + env + R"("})", "pass"},
      {"private_observation", R"({"kind":"display"})",
       "desktop display observation is outside the capability manifest"},
      {"private_observation", R"({"kind":"session_capture_scope"})",
       "desktop capture escalation is outside the capability manifest"},
      {"private_observation", R"({"kind":"session_trajectory_recording"})", "pass"},
      {"private_observation", R"({"kind":"browser_target","live_origin":"https://a.example/"})",
       "the live browser origin is outside the capability manifest"},
      {"browser_bound_input", R"({"kind":"x","live_origin":"https://a.example"})", "pass"},
      {"browser_consequential_action", R"({"kind":"x"})", "browser resource did not attest a live origin"},
      {"process_control", R"({"kind":"x","fingerprint":{"pid":11}})", "pass"},
      {"process_control",
       R"({"kind":"x","fingerprint":{"pid":12,"executable":")" + env + R"("},"driver_owned":true})", "pass"},
      {"process_control", R"({"kind":"x","fingerprint":{"pid":12,"executable":")" + env + R"("}})",
       "process pid 12 is outside the capability manifest"},
      {"process_control", R"({"kind":"x","pid":11})", "process control did not attest a pid"},
      {"computer_history", R"({"kind":"computer_history","operation":"status"})", "pass"},
      {"computer_history", R"({"kind":"computer_history","operation":"query"})",
       "computer history operation 'query' is outside the capability manifest"},
      {"computer_history", R"({"kind":"other"})",
       "computer_history resource kind 'other' is outside the capability manifest"},
      {"driver_configuration", R"({"kind":"x","exact_changes":{}})", "pass"},
      {"driver_configuration", R"({"kind":"x","exact_changes":{"a":true,"b":1.0}})", "pass"},
      {"driver_configuration", R"({"kind":"x","exact_changes":{"c":1,"b":1}})",
       "driver configuration change 'b' is outside the capability manifest"},
      {"driver_configuration", R"({"kind":"x"})", "driver configuration did not attest exact changes"},
      {"file_transfer_and_output", R"({"kind":"browser_upload","canonical_paths":[")" + data + R"(/a.txt"]})",
       "pass"},
      {"file_transfer_and_output", R"({"kind":"browser_upload","canonical_paths":[]})",
       "one or more upload paths are outside the capability manifest"},
      {"file_transfer_and_output",
       R"({"kind":"screenshot_output","canonical_output_path":")" + data + R"(/shot.png"})", "pass"},
      {"file_transfer_and_output",
       R"({"kind":"screenshot_output","canonical_output_path":")" + data + R"(/sub/shot.png"})",
       "the exact path is outside the capability manifest"},
      {"file_transfer_and_output", R"({"kind":"recording_finalize"})",
       "file resource did not attest canonical_output_directory"},
      {"file_transfer_and_output", R"({"kind":"dependency_install"})", "pass"},
      {"file_transfer_and_output", R"({"kind":"mystery"})",
       "file resource kind 'mystery' is outside the capability manifest"},
      {"clipboard", R"({"kind":"text"})",
       "clipboard resource kind 'text' is outside the capability manifest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(m->admits_protected_resource(c.class_name, Json::parse(c.scope))), c.expected)
        << c.class_name << " " << c.scope;
  }
}

TEST(FileScope, RootsAdmitByDepthAndAttestedPathsMustBePlain) {
  core::FileScope scope;
  scope.exact_paths.insert("/srv/exact.txt");
  scope.directory_roots = {{"/srv/flat", false}, {"/srv/deep", true}};
  struct Case {
    std::string_view path;
    bool admitted;
  };
  const Case cases[] = {
      {"/srv/exact.txt", true},
      {"/srv/flat", true},
      {"/srv/flat/child.txt", true},
      {"/srv/flat/sub/grandchild.txt", false},
      {"/srv/deep/sub/grandchild.txt", true},
      {"/srv/deep", true},
      {"/srv/deeper/x", false},
      {"/srv/deep/../../etc/passwd", false},
      {"/srv/deep/./x", false},
      {"/srv/deep//x", false},
      {"/srv/flat/x/", false},
      {"/srv/flat/..", false},
      {"srv/deep/x", false},
      {"/srv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::file_scope_admits_path(scope, c.path), c.admitted) << c.path;
  }
}

}  // namespace
