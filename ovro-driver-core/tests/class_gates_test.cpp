#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline_doubles.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::SessionPermissionMode;
using core::ToolCallOutcome;
using namespace core::testing;

const Json kClosedSchema{
    {"type", "object"}, {"properties", {{"x", Json::object()}}}, {"additionalProperties", false}};

TEST(ClassGates, ModeOnlyGatesRefuseBeforeTheUnknownArgument) {
  PipelineFixture fixture;
  auto page = fixture.add("page", kClosedSchema);
  auto outcome = fixture.call("page", Json{{"action", "execute_javascript"}});
  EXPECT_EQ(refusal_code(outcome), "unbounded_operation_requires_unrestricted");
  page->def.input_schema = kClosedSchema;
  page->def.input_schema["properties"]["action"] = Json::object();
  EXPECT_EQ(refusal_code(fixture.call("page", Json{{"action", "get_text"}, {"zz", 1}})), "invalid_arguments");
  EXPECT_EQ(first_text(fixture.call("page", Json{{"action", "get_text"}, {"zz", 1}})),
            "page: unknown argument zz");

  auto config =
      fixture.add("set_config", Json{{"properties", {{"key", Json::object()}, {"value", Json::object()}}}});
  for (auto mode : {SessionPermissionMode::standard, SessionPermissionMode::unrestricted}) {
    PipelineFixture each(mode);
    each.add("set_config");
    auto retired = each.call("set_config", Json{{"key", "capture_scope"}, {"value", "desktop"}});
    EXPECT_EQ(first_text(retired),
              "config key 'capture_scope' is retired; select a window or desktop target on each action");
    EXPECT_EQ(
        *retired.structured_content,
        (Json{{"code", "config_key_retired"}, {"key", "capture_scope"}, {"replacement", "action.target"}}));
  }
  EXPECT_EQ(first_text(fixture.call("set_config", Json{{"value", 1}})),
            "set_config value requires an exact key");
  EXPECT_EQ(first_text(fixture.call("set_config", Json{{"key", "volume"}, {"value", 1}})),
            "set_config key 'volume' is not present in the concrete tool schema");
  EXPECT_EQ(first_text(fixture.call("set_config", Json::object())),
            "set_config did not contain a reviewed configuration field");
  EXPECT_TRUE(config->calls.empty());
}

TEST(ClassGates, BoundedDesktopInputNeedsTheDisplayIdentityBeforeConsent) {
  auto manifest = std::make_shared<FakeManifest>();
  PipelineFixture fixture(SessionPermissionMode::bounded, manifest);
  auto click = fixture.add("click");
  auto outcome = fixture.call("click", Json{{"x", 1}, {"y", 2}});
  EXPECT_EQ(refusal_code(outcome), "authorization_host_failed");
  EXPECT_EQ(first_text(outcome), "confirmation provider failed: display identity is unavailable");
  EXPECT_TRUE(click->calls.empty());

  auto screen = fixture.add("get_screen_size");
  screen->on_call = [](const Json&, std::stop_token) {
    ToolCallOutcome out;
    out.structured_content = Json{{"width", 1920}, {"height", 1080}, {"scale_factor", 1.0}};
    return out;
  };
  click->on_call = [](const Json&, std::stop_token) {
    ToolCallOutcome out;
    out.is_error = true;
    out.content.push_back(core::ContentItem::make_text("no such point"));
    return out;
  };
  auto dispatched = fixture.call("click", Json{{"x", 1}, {"y", 2}});
  EXPECT_EQ(first_text(dispatched), "no such point") << "a failing tool keeps its own error";
  EXPECT_EQ(click->calls.size(), 1U);
  std::scoped_lock lock(manifest->mutex);
  EXPECT_EQ(manifest->admitted_classes.back(), "desktop_input");
}

TEST(ClassGates, StandardModeObservationAndClipboardNeedNoConsent) {
  PipelineFixture fixture;
  fixture.add("clipboard_read");
  fixture.add("get_window_state");
  EXPECT_FALSE(fixture.call("clipboard_read", Json{{"include_text", true}}).is_error);
  EXPECT_FALSE(fixture.call("get_window_state", Json{{"window_id", 3}}).is_error);
  auto browser = fixture.add("get_browser_state");
  auto observed = fixture.call("get_browser_state", Json{{"target_id", "t"}});
  EXPECT_EQ(first_text(observed),
            "confirmation provider failed: browser observation did not attest a live top-level origin");
  browser->on_attest = [](std::string_view, const Json&) {
    return core::AttestationResult(Json{{"origin", "o"}});
  };
  EXPECT_FALSE(fixture.call("get_browser_state", Json{{"target_id", "t"}}).is_error);
  EXPECT_EQ(fixture.provider->asked, 0);
}

// Browser-bound input follows the consequential-action rule: an exempt tool without a manifest is not
// asked to attest, while a bound manifest still needs the exact tab.
TEST(ClassGates, ExemptBrowserInputSkipsAttestationOnlyWithoutAManifest) {
  const auto exempt_from_bound_input = [](std::string_view name, const Json&) {
    return name == "browser_bound_input";
  };
  PipelineFixture fixture;
  auto click = fixture.add("browser_click");
  click->on_exempt = exempt_from_bound_input;
  auto outcome = fixture.call("browser_click", Json{{"target_id", "t"}});
  EXPECT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(click->calls.size(), 1U);

  PipelineFixture bound(SessionPermissionMode::standard, std::make_shared<FakeManifest>());
  auto bound_click = bound.add("browser_click");
  bound_click->on_exempt = exempt_from_bound_input;
  auto refused = bound.call("browser_click", Json{{"target_id", "t"}});
  EXPECT_EQ(refusal_code(refused), "protected_resource_scope_invalid");
  EXPECT_EQ(first_text(refused), "the concrete tool cannot attest an exact protected resource scope");
  EXPECT_TRUE(bound_click->calls.empty());
}

// The resources a bound manifest was asked about, by class, each cut to the members `expected` names.
std::vector<std::pair<std::string, Json>> admitted(
    const FakeManifest& manifest, const std::vector<std::pair<std::string, Json>>& expected) {
  std::scoped_lock lock(manifest.mutex);
  std::vector<std::pair<std::string, Json>> seen;
  for (std::size_t i = 0; i < manifest.admitted_classes.size(); ++i) {
    Json cut = Json::object();
    if (i < expected.size()) {
      for (const auto& [key, value] : expected[i].second.items()) {
        cut[key] = manifest.admitted_resources[i].value(key, Json(nullptr));
      }
    }
    seen.emplace_back(manifest.admitted_classes[i], std::move(cut));
  }
  return seen;
}

// Where the tool itself, not its arguments, decides the exact resource a protected class admits, each
// such tool names its own resource.
TEST(ClassGates, EachToolNamesTheResourceItsNameDecides) {
  velkor_test::TempDir tree{"gates"};
  const std::string dir = std::filesystem::canonical(tree.path()).string();
  tree.write("in.png", "x");
  const std::string image = dir + "/in.png";
  using Admitted = std::vector<std::pair<std::string, Json>>;
  struct Case {
    std::string tool;
    Json arguments;
    Admitted expected;
  };
  const auto screenshot_file = [&dir](std::string_view tool) {
    return Json{{"kind", "screenshot_output"}, {"tool", tool}, {"canonical_output_path", dir + "/shot.png"}};
  };
  const Case cases[] = {
      {"install_ffmpeg",
       Json{{"confirm", true}},
       {{"file_transfer_and_output",
         Json{
             {"kind", "dependency_install"}, {"dependency", "ffmpeg"}, {"direction", "network_to_system"}}}}},
      {"install_extension",
       Json{{"confirm", true}},
       {{"file_transfer_and_output", Json{{"kind", "extension_install"},
                                          {"extension", "perception"},
                                          {"direction", "local_catalog_to_driver"}}}}},
      {"replay_trajectory",
       Json{{"dir", dir}, {"pid", 42}},
       {{"file_transfer_and_output", Json{{"kind", "trajectory_replay"},
                                          {"direction", "local_to_driver"},
                                          {"canonical_source_directory", dir}}},
        {"desktop_input", Json{{"kind", "application_input"}, {"delivery_mode_ceiling", "background"}}}}},
      {"browser_download",
       Json{{"destination_root", dir}, {"target_id", "t"}},
       {{"file_transfer_and_output", Json{{"kind", "browser_download"},
                                          {"target_id", "t"},
                                          {"tab_id", nullptr},
                                          {"direction", "browser_to_local"},
                                          {"canonical_destination_root", dir}}}}},
      {"browser_set_input_files",
       Json{{"files", {image}}},
       {{"file_transfer_and_output",
         Json{{"kind", "browser_upload"}, {"direction", "local_to_browser"}, {"canonical_paths", {image}}}}}},
      {"start_recording",
       Json{{"output_dir", dir + "/rec"}},
       {{"private_observation", Json{{"kind", "session_trajectory_recording"}, {"record_video", false}}},
        {"file_transfer_and_output",
         Json{{"kind", "recording_output"}, {"canonical_output_directory", dir + "/rec"}}}}},
      {"get_desktop_state",
       Json{{"screenshot_out_file", dir + "/shot.png"}, {"pid", 42}},
       {{"private_observation", Json{{"kind", "application"}, {"pid", 42}}},
        {"file_transfer_and_output", screenshot_file("get_desktop_state")}}},
      {"get_window_state",
       Json{{"screenshot_out_file", dir + "/shot.png"}, {"pid", 42}},
       {{"private_observation", Json{{"kind", "application"}, {"pid", 42}}},
        {"file_transfer_and_output", screenshot_file("get_window_state")}}},
      {"clipboard_write",
       Json{{"image_path", image}},
       {{"clipboard", Json{{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "image"}}},
        {"file_transfer_and_output", Json{{"kind", "clipboard_local_file"},
                                          {"content_kind", "image"},
                                          {"canonical_source_path", image}}}}},
      {"clipboard_read",
       Json::object(),
       {{"clipboard", Json{{"kind", "system_clipboard"}, {"operation", "read"}, {"content_kind", "types"}}}}},
      {"history_status",
       Json::object(),
       {{"computer_history", Json{{"kind", "computer_history"}, {"operation", "status"}}}}},
      {"history_query",
       Json::object(),
       {{"computer_history", Json{{"kind", "computer_history"}, {"operation", "query"}}}}},
      {"escalate_session",
       Json::object(),
       {{"private_observation", Json{{"kind", "session_capture_scope"}, {"capture_scope", "desktop"}}}}},
      {"bring_to_front",
       Json{{"pid", 42}},
       {{"desktop_input", Json{{"kind", "application_input"}, {"delivery_mode_ceiling", "foreground"}}}}},
      {"click",
       Json{{"pid", 42}, {"x", 1}, {"y", 2}},
       {{"desktop_input", Json{{"kind", "application_input"}, {"delivery_mode_ceiling", "background"}}}}},
  };
  for (const Case& c : cases) {
    auto manifest = std::make_shared<FakeManifest>();
    PipelineFixture fixture(SessionPermissionMode::standard, manifest);
    auto tool = fixture.add(c.tool);
    auto outcome = fixture.call(c.tool, c.arguments);
    EXPECT_FALSE(outcome.is_error) << c.tool << ": " << first_text(outcome);
    EXPECT_EQ(tool->calls.size(), 1U) << c.tool;
    EXPECT_EQ(admitted(*manifest, c.expected), c.expected) << c.tool;
  }
}

class Recorder final : public core::CallHistory, public core::TurnRecorder {
 public:
  std::vector<std::string> events;
  std::uint64_t next = 1;

  std::optional<std::uint64_t> record_action_started(std::string_view tool, const Json&,
                                                     std::optional<std::string_view>) override {
    events.push_back("started " + std::string(tool));
    return next++;
  }
  void record_action_completed(std::uint64_t token, const core::ActionRecord*, bool failed) override {
    events.push_back("completed " + std::to_string(token) + (failed ? " error" : ""));
  }
  void record_session_lifecycle(std::string_view label, bool started) override {
    events.push_back(std::string(started ? "session started " : "session ended ") + std::string(label));
  }
  std::shared_ptr<core::RecordingTurn> begin_turn(const core::TurnOpening& opening) override {
    events.push_back("turn begun " + std::string(opening.tool) + " " + opening.arguments->value("text", "") +
                     (opening.state_capture_allowed ? "" : " private"));
    return std::make_shared<core::RecordingTurn>();
  }
  void record_turn(std::shared_ptr<core::RecordingTurn>, const std::optional<std::string>& text,
                   const core::ActionRecord*, bool) override {
    events.push_back("turn written " + text.value_or("-"));
  }
  std::optional<std::string> active_output_directory() const override { return std::nullopt; }
};

TEST(ToolCallReports, HistoryAndRecordingFollowTheCallWithNamespacedSessionLabels) {
  PipelineFixture fixture;
  auto recorder = std::make_shared<Recorder>();
  fixture.driver.history = recorder;
  fixture.driver.recorder = recorder;
  auto clipboard = fixture.add("clipboard_write");
  clipboard->on_call = [&recorder](const Json&, std::stop_token) {
    recorder->events.push_back("tool ran");
    ToolCallOutcome out;
    out.content.push_back(core::ContentItem::make_text("copied"));
    return out;
  };
  fixture.add("start_session");
  EXPECT_FALSE(fixture.call("clipboard_write", Json{{"text", "secret"}}).is_error);
  EXPECT_FALSE(fixture.call("start_session", Json{{"session", "a"}}).is_error);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{
                                  "started clipboard_write", "turn begun clipboard_write [redacted]",
                                  "tool ran", "completed 1", "turn written copied", "started start_session",
                                  "completed 2", "session started " + fixture.prefix() + "a"}));
  recorder->events.clear();
  fixture.add("browser_prepare");
  fixture.call("browser_prepare", Json{{"strategy", {{"kind", "existing_profile"}}}});
  ASSERT_GE(recorder->events.size(), 2U);
  EXPECT_EQ(recorder->events[1], "turn begun browser_prepare  private");
}

}  // namespace
