// The embedded setup and consent pages in WebKitGTK under a private X server, with a scripted
// command handler in place of the app's commands. The page tests in Chromium cover the flows in
// depth; these check that the same pages behave alike in the engine the app ships with.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "assets/web_asset_store.hpp"
#include "eventually.hpp"
#include "page_probe.hpp"
#include "platform/app.hpp"
#include "support/json.hpp"
#include "xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using support::json::Value;

constexpr auto kPatience = 30s;
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";
constexpr const char* kKeyMessage = "Introduce la clave VelkorBot que te ha dado tu empresa.";

struct Call {
  std::string command;
  Value args;
};

// Answers page calls from a script and records them; "probe" calls carry what a page reports.
class ScriptedPages {
 public:
  explicit ScriptedPages(std::map<std::string, std::function<void(platform::Responder&)>> script)
      : script_(std::move(script)) {}

  bool handle(platform::Invoke invoke) {
    Value args = std::holds_alternative<Value>(invoke.body) ? std::get<Value>(invoke.body) : Value();
    calls_.add({invoke.command, args});
    auto found = script_.find(invoke.command);
    if (found != script_.end()) {
      found->second(*invoke.responder);
    } else {
      invoke.responder->resolve(nullptr);
    }
    return true;
  }

  // Waits until a call satisfies `match`; returns it.
  std::optional<Call> wait_for(const std::function<bool(const Call&)>& match,
                               std::chrono::milliseconds patience = kPatience) {
    return calls_.wait_for(match, patience);
  }

  std::optional<Call> wait_for(const std::string& command) {
    return wait_for([&](const Call& call) { return call.command == command; });
  }

  std::vector<std::string> commands() {
    std::vector<std::string> names;
    for (const auto& call : calls_.calls()) {
      if (call.command != "probe") {
        names.push_back(call.command);
      }
    }
    return names;
  }

 private:
  std::map<std::string, std::function<void(platform::Responder&)>> script_;
  velkor_test::RecordedCalls<Call> calls_;
};

auto answer(Value value) {
  return [value](platform::Responder& responder) { responder.resolve(value); };
}
auto refuse(std::string text) {
  return [text](platform::Responder& responder) { responder.reject(Value(text)); };
}

// Runs `scenario` on its own thread against one window showing `page`; the app ends with it.
void run_page(const std::string& page, double width, double height, std::vector<std::string> init_scripts,
              ScriptedPages& pages, const std::function<void(platform::Webview&)>& scenario) {
  platform::AppOptions options;
  options.assets = velkor_tarvo::assets::web_asset_store();
  options.content_security_policy = kPolicy;
  options.on_command = [&](platform::Invoke invoke) { return pages.handle(std::move(invoke)); };
  velkor_test::give_page_timeouts_room(options);
  platform::WindowConfig window;
  window.label = "main";
  window.title = "VelkorBot";
  window.width = width;
  window.height = height;
  window.decorations = false;
  window.resizable = false;
  window.transparent = true;
  window.webview.url = page;
  window.webview.initialization_scripts = std::move(init_scripts);
  options.windows.push_back(std::move(window));
  auto app = platform::make_desktop_backend({"pages-e2e"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  std::thread driver([&] {
    scenario(*(*app)->webview("main"));
    (*app)->exit(0);
  });
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    velkor_test::Deadline deadline(2 * kPatience);
    while (!done && !deadline.passed()) {
      std::this_thread::sleep_for(50ms);
    }
    if (!done) {
      (*app)->exit(99);
    }
  });
  const int code = (*app)->run();
  done = true;
  driver.join();
  watchdog.join();
  EXPECT_EQ(code, 0);
}

// Asks the page to report `expression` until `accept` holds.
std::optional<Value> probe_until(platform::Webview& view, ScriptedPages& pages, const std::string& expression,
                                 const std::function<bool(const Value&)>& accept) {
  static std::atomic<int> rounds{0};
  return velkor_test::probe_until<Call>(
      rounds,
      [&](const std::string& script) {
        (void)view.evaluate_script(script);
        return true;
      },
      [&](const std::function<bool(const Call&)>& match, std::chrono::milliseconds patience) {
        return pages.wait_for(match, patience);
      },
      expression, accept, kPatience);
}

class PagesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
};

TEST_F(PagesE2e, SetupPageStartsInOrderAndShowsARefusedKeyAsWorded) {
  ScriptedPages pages({{"console_address", answer(Value("https://acme.example"))},
                       {"access_saved", answer(Value(false))},
                       {"open_console", refuse(kKeyMessage)}});
  std::optional<Call> opened;
  std::optional<Value> status;
  std::optional<Value> fonts;
  run_page("index.html", 656, 274, {}, pages, [&](platform::Webview& view) {
    if (!pages.wait_for("access_saved")) {
      return;
    }
    (void)view.evaluate_script(
        "document.getElementById('toggle').click();"
        "document.getElementById('access').value = 'clave';"
        "document.getElementById('connect').requestSubmit();");
    opened = pages.wait_for("open_console");
    status = probe_until(view, pages, "document.getElementById('status').textContent",
                         [](const Value& v) { return v.is_string() && v.get<std::string>() == kKeyMessage; });
    fonts = probe_until(view, pages,
                        "document.fonts.ready.then(function () { return Array.from(document.fonts).filter("
                        "function (f) { return f.status === 'loaded'; }).length; })",
                        [](const Value& v) { return v.is_number() && v.get<int>() >= 2; });
  });
  const auto commands = pages.commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{"console_address", "expand_setup", "access_saved"}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(support::json::write_compact(opened->args),
            R"({"access":"clave","address":"https://acme.example","remember":true,"showChat":true})");
  EXPECT_TRUE(status) << "the key message never reached #status";
  EXPECT_TRUE(fonts) << "the page's fonts did not load";
}

TEST_F(PagesE2e, ConsentPageFitsTheNotchAndEscapeStopsWithItsPresentation) {
  const Value ready{{"company", "Acme"},     {"platform", "linux"},    {"supported", true},
                    {"accessibility", true}, {"screen_capture", true}, {"active", false}};
  ScriptedPages pages({{"desktop_pair_pending", answer(ready)}});
  std::optional<Value> layout;
  std::optional<Call> stopped;
  run_page("desktop-consent.html", 656, 308,
           {"Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:7,writable:false,"
            "configurable:false});"},
           pages, [&](platform::Webview& view) {
             if (!pages.wait_for("desktop_pair_pending")) {
               return;
             }
             layout = probe_until(
                 view, pages,
                 "(function () { var b = document.querySelector('[data-action=allow]'); var r = "
                 "b.getBoundingClientRect();"
                 " return !b.disabled && r.width > 0 && r.bottom <= innerHeight && r.right <= innerWidth"
                 " && document.getElementById('desktop-consent').scrollHeight <= innerHeight; })()",
                 [](const Value& v) { return v.is_boolean() && v.get<bool>(); });
             (void)view.evaluate_script(
                 "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
             stopped = pages.wait_for("desktop_stop");
           });
  EXPECT_TRUE(layout) << "\"Permitir\" is not enabled and visible in 656 x 308";
  ASSERT_TRUE(stopped);
  EXPECT_EQ(support::json::write_compact(stopped->args), R"({"presentation":7})");
}

TEST_F(PagesE2e, ConsentPageWithoutAValidPresentationSendsNothing) {
  ScriptedPages pages({});
  std::optional<Value> status;
  run_page("desktop-consent.html", 656, 308,
           {"Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:0,writable:false,"
            "configurable:false});"},
           pages, [&](platform::Webview& view) {
             status = probe_until(
                 view, pages, "document.querySelector('.desktop-status').textContent", [](const Value& v) {
                   return v.is_string() &&
                          v.get<std::string>().starts_with("No se pudo completar el permiso.");
                 });
             (void)view.evaluate_script(
                 "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
             (void)probe_until(
                 view, pages, "document.querySelector('.desktop-status').textContent", [](const Value& v) {
                   return v.is_string() && v.get<std::string>().starts_with("No se pudo cerrar");
                 });
           });
  EXPECT_TRUE(status);
  EXPECT_TRUE(pages.commands().empty());
}

}  // namespace
