#include "platform/fake/fake_app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "eventually.hpp"
#include "thread_state.hpp"

namespace {

using platform::fake::FakeApp;
using platform::fake::FakeBackend;
using support::json::Value;

platform::WindowConfig window_config(std::string label, std::string url) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.width = 360;
  config.height = 106;
  config.webview.url = std::move(url);
  return config;
}

class FakeAppTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeApp> build(platform::AppOptions options) {
    auto built = backend.build(std::move(options));
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return backend.app();
  }
  FakeBackend backend;
};

TEST_F(FakeAppTest, BuildCreatesTheConfiguredWindowsThenRunsSetup) {
  platform::AppOptions options;
  options.windows.push_back(window_config("main", "index.html"));
  std::vector<std::string> seen_in_setup;
  options.setup = [&](platform::App& app) -> platform::Result<void> {
    for (const auto& window : app.windows()) {
      seen_in_setup.push_back(window->label());
    }
    return {};
  };
  auto app = build(std::move(options));
  EXPECT_EQ(seen_in_setup, std::vector<std::string>{"main"});
  ASSERT_TRUE(app->webview("main"));
  EXPECT_EQ(app->webview("main")->url(), "velkor://localhost/index.html");
  EXPECT_EQ(app->webview("main")->window_label(), "main");

  platform::AppOptions failing;
  failing.setup = [](platform::App&) -> platform::Result<void> { return platform::fail("placing failed"); };
  auto refused = FakeBackend().build(std::move(failing));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "placing failed");
}

TEST_F(FakeAppTest, MainThreadWorkWaitsForTheTestAndRunsOnItsThread) {
  auto app = build({});
  std::thread::id ran_on;
  std::thread worker([&] { ASSERT_TRUE(app->run_on_main([&] { ran_on = std::this_thread::get_id(); })); });
  worker.join();
  EXPECT_EQ(ran_on, std::thread::id());
  EXPECT_EQ(app->run_pending(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(app->on_main_thread());
  // Work queued by work runs in the same drain.
  int order = 0;
  (void)app->run_on_main([&] { (void)app->run_on_main([&] { order = 2; }); });
  EXPECT_EQ(app->run_pending(), 2u);
  EXPECT_EQ(order, 2);
}

TEST_F(FakeAppTest, PageCallsPassTheGateThenTheHandlerWithTheViewsIdentity) {
  platform::AppOptions options;
  options.windows.push_back(window_config("main", "index.html"));
  std::optional<platform::Caller> caller;
  options.authorize_command = [](const platform::Invoke& invoke) {
    return platform::is_app_origin(invoke.caller.url) && invoke.command != "workspace_request";
  };
  options.on_command = [&](platform::Invoke invoke) {
    if (invoke.command != "console_address") {
      return false;
    }
    caller = invoke.caller;
    // Answered later, from another thread, as a task would: once the waiting thread sleeps.
    std::thread([responder = invoke.responder, waiting = velkor_test::current_thread_id()] {
      (void)velkor_test::eventually([waiting] { return velkor_test::thread_asleep(waiting); });
      responder->resolve(Value("https://console.example"));
    }).detach();
    return true;
  };
  auto app = build(std::move(options));

  // The answer alone, with no main-thread work queued, ends the wait (else it would last the hour).
  auto answered = app->invoke("main", "console_address", Value::object()).wait(*app, std::chrono::hours(1));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok);
  EXPECT_EQ(answered->value, "https://console.example");
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->window_label, "main");
  EXPECT_EQ(caller->webview_label, "main");
  EXPECT_EQ(caller->url, "velkor://localhost/index.html");

  const std::pair<platform::fake::PendingCall, std::string> refusals[] = {
      {app->invoke("main", "workspace_request", Value::object()),
       "Command workspace_request not allowed by ACL"},
      {app->invoke("main", "console_addres", Value::object()), "Command console_addres not found"},
      {app->invoke_as("main", "console_address", Value::object(), "https://evil.example/"),
       "Command console_address not allowed by ACL"},
  };
  for (const auto& [call, text] : refusals) {
    auto reply = call.reply();
    ASSERT_TRUE(reply) << text;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, text);
  }
}

TEST_F(FakeAppTest, NavigationsAskTheHandlerAndOnlyAllowedOnesLoad) {
  std::vector<std::string> asked;
  std::vector<std::string> new_windows;
  std::vector<std::pair<platform::PageLoadPhase, std::string>> loads;
  platform::AppOptions options;
  auto config = window_config("notch", "native-workspace.html#/pelmo-notch");
  config.webview.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    return platform::is_app_origin(url);
  };
  config.webview.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
  options.windows.push_back(config);
  options.on_page_load = [&](const std::shared_ptr<platform::Webview>&,
                             const platform::PageLoadEvent& event) {
    loads.emplace_back(event.phase, event.url);
  };
  auto app = build(std::move(options));

  EXPECT_FALSE(app->navigate("notch", "https://evil.example/"));
  EXPECT_EQ(app->webview("notch")->url(), "velkor://localhost/native-workspace.html#/pelmo-notch");
  EXPECT_TRUE(loads.empty());
  EXPECT_TRUE(app->navigate("notch", "velkor://localhost/native-workspace.html"));
  EXPECT_EQ(app->webview("notch")->url(), "velkor://localhost/native-workspace.html");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].first, platform::PageLoadPhase::started);
  EXPECT_EQ(loads[1].first, platform::PageLoadPhase::finished);

  app->request_new_window("notch", "https://docs.example/");
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://docs.example/"});
  EXPECT_EQ(app->windows().size(), 1u);
  const auto journal = app->navigations();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_FALSE(journal[0].allowed);
  EXPECT_TRUE(journal[1].allowed);
  EXPECT_TRUE(journal[2].new_window);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(FakeAppTest, ACloseRequestCanBePreventedOtherwiseTheWindowAndItsViewsGo) {
  platform::AppOptions options;
  options.windows.push_back(window_config("notch", "native-workspace.html"));
  auto app = build(std::move(options));
  auto window = app->window("notch");
  ASSERT_TRUE(window->add_child_webview({"desktop-consent", {.url = "desktop-consent.html"}}, {0, 0}));
  bool prevent = true;
  int destroyed = 0;
  window->on_event([&](platform::WindowEvent& event) {
    if (event.kind() == platform::WindowEventKind::close_requested && prevent) {
      event.prevent_close();
    }
    destroyed += event.kind() == platform::WindowEventKind::destroyed;
  });

  EXPECT_TRUE(app->window_event("notch", platform::WindowEventKind::close_requested));
  EXPECT_TRUE(app->window("notch"));
  prevent = false;
  ASSERT_TRUE(window->close());
  EXPECT_FALSE(app->window("notch"));
  EXPECT_FALSE(app->webview("notch"));
  EXPECT_FALSE(app->webview("desktop-consent"));
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(window->show());
  EXPECT_FALSE(window->webviews().size());
}

TEST_F(FakeAppTest, RecordsEvaluationsGeometryAndViewActionsInOrder) {
  platform::AppOptions options;
  options.windows.push_back(window_config("notch", "native-workspace.html"));
  auto app = build(std::move(options));
  auto window = app->window("notch");
  auto child = window->add_child_webview({"desktop-consent", {.url = "desktop-consent.html"}}, {0, 0});
  ASSERT_TRUE(child);
  EXPECT_FALSE(window->add_child_webview({"desktop-consent", {}}, {0, 0}));
  EXPECT_EQ((*child)->window_label(), "notch");
  EXPECT_EQ(window->webviews().size(), 2u);

  std::thread([&] { ASSERT_TRUE(app->webview("notch")->evaluate_script("a()")); }).join();
  ASSERT_TRUE((*child)->evaluate_script("b()"));
  ASSERT_TRUE(window->set_position({832, 0}));
  ASSERT_TRUE(window->set_size({256, 32}));
  EXPECT_FALSE(app->webview("notch")->set_size({1, 1})) << "a window's own view follows its window";
  ASSERT_TRUE((*child)->hide());
  ASSERT_TRUE((*child)->close());
  EXPECT_FALSE((*child)->evaluate_script("c()"));

  const auto evaluations = app->evaluations();
  ASSERT_EQ(evaluations.size(), 2u);
  EXPECT_EQ(evaluations[0].webview, "notch");
  EXPECT_EQ(evaluations[0].script, "a()");
  EXPECT_EQ(app->evaluations_in("desktop-consent").size(), 1u);
  const auto geometry = app->geometry();
  ASSERT_EQ(geometry.size(), 3u);
  EXPECT_EQ(geometry[0].kind, platform::fake::GeometryKind::webview_position);
  EXPECT_EQ(geometry[1].kind, platform::fake::GeometryKind::position);
  EXPECT_EQ(geometry[2].a, 256);
  EXPECT_EQ(window->outer_position().value(), (platform::PhysicalPosition{832, 0}));
  EXPECT_EQ(window->inner_size().value(), (platform::PhysicalSize{256, 32}));
  const auto actions = app->actions();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[actions.size() - 2].action, "webview_hide");
  EXPECT_EQ(actions.back().action, "webview_close");
  EXPECT_FALSE(app->webview("desktop-consent"));
}

TEST_F(FakeAppTest, MonitorsAnswerFromTheScript) {
  platform::AppOptions options;
  options.windows.push_back(window_config("main", "index.html"));
  auto app = build(std::move(options));
  const platform::Monitor left{"left", {0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.5};
  const platform::Monitor right{"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 1.0};
  app->set_monitors({left, right}, 1);
  auto window = app->window("main");
  EXPECT_EQ(window->primary_monitor().value(), std::optional<platform::Monitor>(right));
  ASSERT_TRUE(window->set_position({2000, 10}));
  EXPECT_EQ(window->current_monitor().value(), std::optional<platform::Monitor>(right));
  ASSERT_TRUE(window->set_position({-5000, 10}));
  EXPECT_EQ(window->current_monitor().value(), std::optional<platform::Monitor>());
  app->set_monitors({}, std::nullopt);
  EXPECT_EQ(app->primary_monitor().value(), std::optional<platform::Monitor>());
  app->fail_monitor_queries("no monitor service");
  EXPECT_EQ(window->current_monitor().error().message, "no monitor service");
  EXPECT_FALSE(app->monitors());
}

TEST_F(FakeAppTest, HotKeysHeldElsewhereFailAndOnlyRegisteredOnesReachTheHandler) {
  std::vector<platform::ShortcutState> presses;
  platform::AppOptions options;
  options.on_shortcut = [&](platform::App&, const platform::HotKey&, platform::ShortcutState state) {
    presses.push_back(state);
  };
  auto app = build(std::move(options));
  const auto ctrl_space = *platform::parse_hot_key("Ctrl+Space");
  const auto ctrl_k = *platform::parse_hot_key("Ctrl+KeyK");
  app->set_taken_hot_keys({ctrl_k});
  auto* shortcuts = app->global_shortcuts();
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_TRUE(shortcuts->register_hot_key(ctrl_space));
  EXPECT_FALSE(shortcuts->register_hot_key(ctrl_space));
  EXPECT_FALSE(shortcuts->register_hot_key(ctrl_k));
  EXPECT_FALSE(app->press_shortcut(ctrl_k));
  EXPECT_TRUE(app->press_shortcut(ctrl_space));
  EXPECT_TRUE(app->press_shortcut(ctrl_space, platform::ShortcutState::released));
  EXPECT_EQ(presses, (std::vector{platform::ShortcutState::pressed, platform::ShortcutState::released}));
  EXPECT_TRUE(shortcuts->unregister_hot_key(ctrl_space));
  EXPECT_FALSE(shortcuts->unregister_hot_key(ctrl_space));
  EXPECT_FALSE(app->press_shortcut(ctrl_space));

  auto without = FakeBackend().build({});
  EXPECT_EQ((*without)->global_shortcuts(), nullptr);
}

TEST_F(FakeAppTest, ExitEndsTheLoopWithItsCodeAndRestartIsCounted) {
  auto app = build({});
  std::thread([&] { (void)app->run_on_main([&] { app->exit(3); }); }).join();
  EXPECT_EQ(app->run(), 3);
  EXPECT_FALSE(app->run_on_main([] {}));
  auto again = FakeBackend().build({});
  auto* fake = static_cast<FakeApp*>(again->get());
  EXPECT_TRUE(fake->restart());
  EXPECT_EQ(fake->restarts(), 1);
  EXPECT_EQ(fake->exit_code(), 0);
}

}  // namespace
