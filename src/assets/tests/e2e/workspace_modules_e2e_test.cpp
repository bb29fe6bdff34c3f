// The embedded workspace page in WebKitGTK under a private X server, served from the store under the
// app's own scheme and policy: its three modules loaded on demand arrive with their styles when
// their views are first opened. Scripted answers stand in for the workspace commands; a navigation
// handler records and cancels the special addresses, and the test marks what it saw with addresses
// of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "assets/web_asset_store.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "support/json.hpp"
#include "workspace_page_double.hpp"
#include "xvfb.hpp"

namespace {

using namespace velkor_test::workspace_double;

Value answer_for(const std::string& command, const Value& args) {
  if (command == "workspace_handshake") {
    return handshake_answer();
  }
  if (command != "workspace_request") {
    return Value();
  }
  const auto path = args.value("path", std::string());
  if (auto reply = start_up_reply(path); !reply.is_null()) {
    return reply;
  }
  if (path == "/hosted/tasks") {
    // One finished result, for the review dialog.
    return company_reply(200,
                         Value{{"items", Value::array({Value{{"id", "tk-" + std::string(32, '1')},
                                                             {"session_id", "ss-" + std::string(32, 'b')},
                                                             {"worker_id", kWorker},
                                                             {"state", "completed"},
                                                             {"result", "Informe"}}})}});
  }
  return company_reply(404, Value::object());
}

// Opens a view, waits until its element shows with its module's style applied, then navigates a
// marker the test records; one view after the other.
constexpr const char* kOpenEachView = R"js(
(() => {
  const mark = (name) => location.assign("https://acme.example/__velkor-window__/marker-" + name);
  const steps = [
    ["menu", () => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "settings" } })),
     () => document.querySelector(".settings #sign-out")],
    ["deep", () => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "desktop" } })),
     () => { const view = document.querySelector(".desktop"); return view && getComputedStyle(view).display === "flex"; }],
    ["review", () => window.dispatchEvent(new Event("velkor-open-delivery")),
     () => { const view = document.querySelector(".review"); return view && getComputedStyle(view).display === "flex"; }],
  ];
  const next = () => {
    const step = steps.shift();
    if (!step) return;
    const [name, open, ready] = step;
    open();
    const timer = setInterval(() => {
      if (!ready()) return;
      clearInterval(timer);
      // A pause on each side, so that a marker never overtakes one of the page's own navigations.
      setTimeout(() => {
        mark(name);
        setTimeout(next, 300);
      }, 300);
    }, 50);
  };
  next();
})();
)js";

bool has(const std::vector<std::string>& addresses, std::string_view wanted) {
  return std::ranges::find(addresses, wanted) != addresses.end();
}

TEST(WorkspaceModulesE2e, EachModuleArrivesWithItsStyleWhenItsViewFirstOpens) {
  if (!velkor_test::Xvfb::ensure()) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  AddressRecorder recorder;
  platform::AppOptions options;
  options.assets = velkor_tarvo::assets::web_asset_store();
  options.content_security_policy = kPolicy;
  options.on_command = [](platform::Invoke invoke) {
    const Value args = std::holds_alternative<Value>(invoke.body) ? std::get<Value>(invoke.body) : Value();
    invoke.responder->resolve(answer_for(invoke.command, args));
    return true;
  };
  auto window = notch_window(560, {.visible = true, .connector_and_update = false});
  window.webview.on_navigation = [&](const std::string& address) {
    if (address.starts_with(kWindowPrefix)) {
      recorder.add(address.substr(std::string(kWindowPrefix).size()));
      return false;
    }
    return address.starts_with(std::string(platform::kAppOrigin) + "/native-workspace.html");
  };
  options.windows.push_back(std::move(window));
  auto app = platform::make_desktop_backend({"workspace-modules-e2e"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;

  std::vector<std::string> seen;
  std::thread driver([&] {
    recorder.wait_until([](const auto& addresses) { return has(addresses, "confirm-access"); });
    (void)(*app)->run_on_main([&] {
      if (auto view = (*app)->webview("notch")) {
        (void)view->evaluate_script(kOpenEachView);
      }
    });
    seen = recorder.wait_until([](const auto& addresses) { return has(addresses, "marker-review"); });
    (*app)->exit(0);
  });
  const int code = (*app)->run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(has(seen, "marker-menu")) << "the settings never showed";
  EXPECT_TRUE(has(seen, "marker-deep")) << "the desktop view never showed with its style";
  EXPECT_TRUE(has(seen, "marker-review")) << "the review dialog never showed with its style";
  // The desktop panel, mounted by the deep-views module, asked the app for the desktop state.
  EXPECT_TRUE(std::ranges::any_of(seen, [](const auto& a) { return a.starts_with("desktop-status/"); }));
}

}  // namespace
