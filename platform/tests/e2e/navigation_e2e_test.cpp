#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop_test_support.hpp"

namespace {

using platform::Invoke;
using support::json::Value;

constexpr const char* kNavScript = R"JS(
const ipc = window.__VELKOR_IPC__;
const channel = ipc.channel((message) => ipc.invoke("channel-message", { message }));
ipc.invoke("ready", { channel, topOnly: window.__TOP_ONLY === 1 });
)JS";

constexpr const char* kFrameScript = R"JS(
const sneak = window.webkit.messageHandlers.velkorIpc.postMessage(
  JSON.stringify({ token: "guess", cmd: "sneak", args: {} }));
sneak.then((reply) => parent.__VELKOR_IPC__.invoke("frame", {
  bridge: window.__VELKOR_IPC__ !== undefined,
  topOnly: window.__TOP_ONLY === 1,
  sneak: JSON.parse(reply),
}));
)JS";

constexpr const char* kChildScript = R"JS(
window.__VELKOR_IPC__.invoke("child-ready", { presentation: window.__PRESENTATION });
)JS";

struct Scenario {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> asked;
  std::vector<std::string> new_windows;
  std::vector<std::string> loads;
  Value ready;
  Value frame;
  Value channel_message;
  Value child;
  std::optional<platform::Caller> child_caller;
  bool after_navigation = false;
  bool child_added = false;
  bool child_gone = false;
};

TEST(DesktopNavigation, GuardsNavigationsRefusesNewWindowsAndStacksAChildView) {
  platform_e2e::require_display();
  Scenario s;
  platform::App* running = nullptr;

  platform::AppOptions options;
  options.assets = std::make_shared<platform_e2e::MemoryAssets>(std::map<std::string, std::string>{
      {"/nav.html", "<!doctype html><script src=\"/nav.js\"></script><iframe src=\"/frame.html\"></iframe>"},
      {"/nav.js", kNavScript},
      {"/frame.html", "<!doctype html><script src=\"/frame.js\"></script>"},
      {"/frame.js", kFrameScript},
      {"/child.html", "<!doctype html><script src=\"/child.js\"></script>"},
      {"/child.js", kChildScript},
  });
  options.content_security_policy = platform_e2e::kPolicy;
  options.on_page_load = [&](const std::shared_ptr<platform::Webview>& webview,
                             const platform::PageLoadEvent& event) {
    std::lock_guard lock(s.mutex);
    s.loads.push_back(webview->label() +
                      (event.phase == platform::PageLoadPhase::finished ? " finished " : " started ") +
                      event.url);
  };

  // Once the page has tried to leave, opened a window and said so, a child view is stacked on top.
  auto add_child_when_settled = [&] {
    bool settled = false;
    {
      std::lock_guard lock(s.mutex);
      settled = s.after_navigation && !s.asked.empty() && !s.new_windows.empty() && !s.child_added;
      s.child_added = s.child_added || settled;
    }
    if (!settled) {
      return;
    }
    platform::WebviewConfig child{
        "child", {.url = "child.html", .initialization_scripts = {"window.__PRESENTATION = 7;"}}};
    auto added = running->window("main")->add_child_webview(std::move(child), {0, 0});
    ASSERT_TRUE(added) << added.error().message;
  };

  options.on_command = [&](Invoke invoke) {
    const auto& args = std::get<Value>(invoke.body);
    {
      std::lock_guard lock(s.mutex);
      s.commands.push_back(invoke.command);
    }
    invoke.responder->resolve(nullptr);
    if (invoke.command == "ready") {
      {
        std::lock_guard lock(s.mutex);
        s.ready = args;
      }
      auto channel = platform::PageChannel::parse(args.at("channel").get<std::string>());
      EXPECT_TRUE(channel);
      // Script evaluation from a thread that is not the main one.
      std::thread([webview = invoke.webview, channel] {
        EXPECT_TRUE(channel->send(*webview, Value{{"hello", "</script>\u2028"}}));
      }).join();
    } else if (invoke.command == "frame") {
      std::lock_guard lock(s.mutex);
      s.frame = args;
    } else if (invoke.command == "channel-message") {
      {
        std::lock_guard lock(s.mutex);
        s.channel_message = args.at("message");
      }
      EXPECT_TRUE(
          invoke.webview->evaluate_script("location.href = 'https://blocked.invalid/';"
                                          "window.open('velkor://localhost/popup.html');"
                                          "window.__VELKOR_IPC__.invoke('after-navigation', {});"));
    } else if (invoke.command == "after-navigation") {
      {
        std::lock_guard lock(s.mutex);
        s.after_navigation = true;
      }
      add_child_when_settled();
    } else if (invoke.command == "child-ready") {
      {
        std::lock_guard lock(s.mutex);
        s.child = args;
        s.child_caller = invoke.caller;
      }
      EXPECT_TRUE(invoke.webview->close());
      {
        std::lock_guard lock(s.mutex);
        s.child_gone = !running->webview("child") && running->window("main")->webviews().size() == 1;
      }
      running->exit(0);
    }
    return true;
  };

  platform::WindowConfig main;
  main.label = "main";
  main.width = 400;
  main.height = 300;
  main.webview.url = "nav.html";
  main.webview.initialization_scripts = {"window.__TOP_ONLY = 1;"};
  main.webview.on_navigation = [&](const std::string& url) {
    const bool allowed = platform::is_app_origin(url);
    if (!allowed) {
      {
        std::lock_guard lock(s.mutex);
        s.asked.push_back(url);
      }
      add_child_when_settled();
    }
    return allowed;
  };
  main.webview.on_new_window = [&](const std::string& url) {
    {
      std::lock_guard lock(s.mutex);
      s.new_windows.push_back(url);
    }
    add_child_when_settled();
  };
  options.windows.push_back(main);

  auto app = platform::make_desktop_backend({"navigation-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  running = app->get();
  const int code = platform_e2e::run_with_watchdog(**app);
  std::lock_guard lock(s.mutex);
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
      out += item + "; ";
    }
    return out;
  };
  ASSERT_EQ(code, 0) << "commands: " << joined(s.commands) << " refused: " << joined(s.asked)
                     << " new windows: " << joined(s.new_windows) << " loads: " << joined(s.loads);

  EXPECT_EQ(s.ready.at("topOnly"), true);
  // Initialisation scripts reach the top frame only, and a frame cannot speak for the page.
  EXPECT_EQ(s.frame.at("bridge"), false);
  EXPECT_EQ(s.frame.at("topOnly"), false);
  EXPECT_EQ(s.frame.at("sneak").at("ok"), false);
  EXPECT_EQ(std::ranges::count(s.commands, "sneak"), 0);
  EXPECT_EQ(s.channel_message, (Value{{"hello", "</script>\u2028"}}));
  EXPECT_EQ(s.asked, std::vector<std::string>{"https://blocked.invalid/"});
  EXPECT_EQ(s.new_windows, std::vector<std::string>{"velkor://localhost/popup.html"});
  EXPECT_EQ(running->windows().size(), 1u);
  ASSERT_TRUE(s.child_caller);
  EXPECT_EQ(s.child_caller->window_label, "main");
  EXPECT_EQ(s.child_caller->webview_label, "child");
  EXPECT_EQ(s.child_caller->url, "velkor://localhost/child.html");
  EXPECT_EQ(s.child.at("presentation"), 7);
  EXPECT_TRUE(s.child_gone);
  EXPECT_NE(std::ranges::find(s.loads, "main finished velkor://localhost/nav.html"), s.loads.end())
      << joined(s.loads);
  // The child answered, and was closed, before its page finished loading.
  EXPECT_NE(std::ranges::find(s.loads, "child started velkor://localhost/child.html"), s.loads.end())
      << joined(s.loads);
}

}  // namespace
