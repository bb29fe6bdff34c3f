#include <gtest/gtest.h>

#include <mutex>

#include "desktop_test_support.hpp"
#include "platform/page_menu.hpp"

namespace {

using platform::Invoke;
using support::json::Value;

// The page runs every kind of call in turn and reports what it saw with a last command.
constexpr const char* kPageScript = R"JS(
const ipc = window.__VELKOR_IPC__;
const results = {};
(async () => {
  results.echo = await ipc.invoke("echo", { n: 41 });
  try { await ipc.invoke("nope", {}); } catch (e) { results.notFound = e; }
  try { await ipc.invoke("forbidden", {}); } catch (e) { results.refused = e; }
  try { await ipc.invoke("echo", { pad: "x".repeat(5000) }); } catch (e) { results.tooLarge = String(e); }
  results.bytes = await ipc.invoke("bytes", new Uint8Array([1, 2, 255]));
  const p = document.createElement("p");
  const text = document.createElement("input");
  text.type = "text";
  const box = document.createElement("input");
  box.type = "checkbox";
  document.body.append(p, text, box);
  const menu = (el) => {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el.dispatchEvent(event);
    return event.defaultPrevented;
  };
  results.menu = { paragraph: menu(p), text: menu(text), checkbox: menu(box) };
  results.inlineRan = window.__inlineRan === true;
  try { window.__VELKOR_IPC__ = null; } catch (e) {}
  results.bridgeKept = window.__VELKOR_IPC__ === ipc;
  await ipc.invoke("report", results);
})();
)JS";

TEST(DesktopBridge, PageCallsReachTheHandlerWithTheViewsIdentityAndGetTheirAnswers) {
  platform_e2e::require_display();

  std::mutex mutex;
  std::vector<std::string> commands;
  std::optional<platform::Caller> echo_caller;
  std::optional<std::vector<std::uint8_t>> raw;
  Value report;

  platform::AppOptions options;
  options.identifier = "dev.velkor.tarvo.test-bridge";
  options.assets = std::make_shared<platform_e2e::MemoryAssets>(std::map<std::string, std::string>{
      {"/index.html",
       "<!doctype html><html><head><script>window.__inlineRan = true;</script>"
       "<script src=\"/app.js\"></script></head><body></body></html>"},
      {"/app.js", kPageScript},
  });
  options.content_security_policy = platform_e2e::kPolicy;
  options.plugins.push_back(platform::page_menu_blocker());
  options.max_message_bytes = 4096;
  options.authorize_command = [](const Invoke& invoke) { return invoke.command != "forbidden"; };
  platform::App* running = nullptr;
  options.on_command = [&](Invoke invoke) {
    std::lock_guard lock(mutex);
    commands.push_back(invoke.command);
    if (invoke.command == "echo") {
      echo_caller = invoke.caller;
      const auto& args = std::get<Value>(invoke.body);
      invoke.responder->resolve(args.at("n").get<int>() + 1);
      return true;
    }
    if (invoke.command == "bytes") {
      raw = std::get<std::vector<std::uint8_t>>(invoke.body);
      invoke.responder->resolve(raw->size());
      return true;
    }
    if (invoke.command == "report") {
      report = std::get<Value>(invoke.body);
      invoke.responder->resolve(nullptr);
      running->exit(0);
      return true;
    }
    return false;
  };
  platform::WindowConfig main;
  main.label = "main";
  main.width = 400;
  main.height = 300;
  main.webview.url = "index.html";
  options.windows.push_back(main);

  auto backend = platform::make_desktop_backend({"bridge-test"});
  auto app = backend->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  running = app->get();
  ASSERT_EQ(platform_e2e::run_with_watchdog(**app), 0);

  std::lock_guard lock(mutex);
  ASSERT_TRUE(echo_caller);
  EXPECT_EQ(echo_caller->window_label, "main");
  EXPECT_EQ(echo_caller->webview_label, "main");
  EXPECT_EQ(echo_caller->url, "velkor://localhost/index.html");
  EXPECT_EQ(report.at("echo"), 42);
  EXPECT_EQ(report.at("notFound"), "Command nope not found");
  EXPECT_EQ(report.at("refused"), "Command forbidden not allowed by ACL");
  EXPECT_NE(report.at("tooLarge").get<std::string>().find("exceeds the limit"), std::string::npos);
  // The oversized call never reached the handler: one echo only.
  EXPECT_EQ(std::ranges::count(commands, "echo"), 1);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(report.at("bytes"), 3);
  EXPECT_EQ(report.at("menu"), (Value{{"paragraph", true}, {"text", false}, {"checkbox", true}}));
  EXPECT_EQ(report.at("inlineRan"), false) << "the policy must keep inline scripts out";
  EXPECT_EQ(report.at("bridgeKept"), true);
}

}  // namespace
