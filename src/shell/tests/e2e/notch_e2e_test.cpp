// The app started as run_app starts it, on the real desktop backend under a private X server: the
// global shortcut typed on the X keyboard, and the consent surface built over a workspace notch from
// every presentation the notch may be in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_watchdog.hpp"
#include "case_name.hpp"
#include "connection/connection_state.hpp"
#include "desktop/bridge.hpp"
#include "eventually.hpp"
#include "notch/notch.hpp"
#include "page_probe.hpp"
#include "platform/app.hpp"
#include "platform/assets.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/consent_surface.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/open_console.hpp"
#include "shell/start.hpp"
#include "support/json.hpp"
#include "support/url.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

namespace velkor_tarvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only guards against a hang; nothing here measures time.
constexpr auto kPatience = 30s;
constexpr const char* kOrigin = "https://company.test";
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

// Plays the workspace page's part in the notch (the page sends these addresses itself): its first
// presentation once loaded, a compact notch when asked to collapse, the workspace when a chat opens.
// It runs on a blank page served in the workspace page's place: the real page, with no company
// behind it here, would never reach its workspace and would send presentations of its own.
constexpr const char* kPageDouble =
    "(function () {"
    "  var go = function (name) { location.href = 'https://company.test/__velkor-window__/' + name; };"
    "  addEventListener('velkor-collapse-notch', function () { go('compact'); });"
    "  addEventListener('velkor-open-chat', function () { go('workspace'); });"
    "  addEventListener('load', function () { go('workspace-instant'); });"
    "})();";

template <typename Done>
bool eventually(Done done) {
  return velkor_test::eventually(done, kPatience);
}

// The desktop bridge as this build wires it, with the consent page's presentations recorded.
class RecordingBridge final : public desktop::DesktopBridge {
 public:
  using DesktopBridge::DesktopBridge;

  desktop::Answer<desktop::JsonText> desktop_pair_pending(const services::CallingWebview& caller,
                                                          std::uint64_t presentation,
                                                          std::stop_token stop) override {
    record("desktop_pair_pending", presentation);
    return DesktopBridge::desktop_pair_pending(caller, presentation, std::move(stop));
  }
  desktop::Answer<desktop::JsonText> desktop_permission_status(const services::CallingWebview& caller,
                                                               std::uint64_t presentation) override {
    record("desktop_permission_status", presentation);
    return DesktopBridge::desktop_permission_status(caller, presentation);
  }

  std::optional<std::uint64_t> wait_for(const std::string& command) {
    const auto found = calls_.wait_for([&](const auto& call) { return call.first == command; }, kPatience);
    return found ? std::optional(found->second) : std::nullopt;
  }

 private:
  void record(std::string command, std::uint64_t presentation) {
    calls_.add({std::move(command), presentation});
  }

  velkor_test::RecordedCalls<std::pair<std::string, std::uint64_t>> calls_;
};

struct ProbeCall {
  std::string command;
  support::json::Value args;
};

// The desktop backend with one command of the test's own beside the app's: "probe", which a page
// calls with what it reports (page_probe.hpp). Every other command goes to the app as it is.
class ProbingBackend final : public platform::Backend {
 public:
  explicit ProbingBackend(std::unique_ptr<platform::Backend> inner) : inner_(std::move(inner)) {}

  platform::Result<std::shared_ptr<platform::App>> build(platform::AppOptions options) override {
    auto authorize = std::move(options.authorize_command);
    options.authorize_command = [authorize](const platform::Invoke& invoke) {
      return invoke.command == "probe" || !authorize || authorize(invoke);
    };
    auto handle = std::move(options.on_command);
    options.on_command = [this, handle](platform::Invoke invoke) {
      if (invoke.command != "probe") {
        return handle && handle(std::move(invoke));
      }
      const auto* args = std::get_if<support::json::Value>(&invoke.body);
      calls_.add({invoke.command, args ? *args : support::json::Value()});
      invoke.responder->resolve(nullptr);
      return true;
    };
    return inner_->build(std::move(options));
  }

  std::optional<ProbeCall> wait_for(const std::function<bool(const ProbeCall&)>& match,
                                    std::chrono::milliseconds patience) {
    return calls_.wait_for(match, patience);
  }

 private:
  std::unique_ptr<platform::Backend> inner_;
  velkor_test::RecordedCalls<ProbeCall> calls_;
};

// The app's pages, with a blank page in the workspace page's place.
class BlankWorkspacePage final : public platform::AssetSource {
 public:
  explicit BlankWorkspacePage(std::shared_ptr<const platform::AssetSource> pages)
      : pages_(std::move(pages)) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path == "/native-workspace.html") {
      const std::string_view blank = "<!doctype html><html><body></body></html>";
      return std::vector<std::uint8_t>(blank.begin(), blank.end());
    }
    return pages_->get(path);
  }
  std::vector<std::string> script_hashes(std::string_view page_path) const override {
    return page_path == "/native-workspace.html" ? std::vector<std::string>{}
                                                 : pages_->script_hashes(page_path);
  }

 private:
  std::shared_ptr<const platform::AssetSource> pages_;
};

class NotchE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    // The single-instance socket and the app's files stay in this test's own folders.
    base_ = fs::temp_directory_path() / ("vk-notch-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    for (const char* sub : {"runtime", "data", "cache"}) {
      fs::create_directories(base_ / sub);
    }
    fs::permissions(base_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (base_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
    // No session bus: the workspace page's saved-access check gets the credential store's failure at
    // once, instead of GLib launching a bus for the display whose launcher never lets go of the call.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (base_ / "runtime" / "no-bus").string()).c_str(), 1);
  }

  void TearDown() override {
    if (!base_.empty()) {
      EXPECT_TRUE(velkor_test::remove_tree(base_)) << base_;
    }
  }

  // Starts the app with this build's services (the desktop bridge recording), runs `scenario` on its
  // own thread while the event loop runs here, and ends the app with it.
  void run(const std::function<void(shell::Application&)>& scenario, bool blank_workspace_page = false) {
    auto factory = [this](const shell::ServiceContext& context) {
      auto services = shell::make_services(context);
      bridge_ = std::make_shared<RecordingBridge>(desktop::DesktopOptions{
          .local_state = context.states.get<desktop::local_state::LocalState>(),
          .surface = context.states.get<desktop::surface::Surface>(),
          .runtime = context.runtime,
          .windows = context.windows,
          .hooks = shell::consent_surface_hooks(context.application),
      });
      services.desktop = bridge_;
      return services;
    };
    backend_ = std::make_shared<ProbingBackend>(platform::make_desktop_backend({"notch-e2e"}));
    auto& backend = backend_;
    auto runtime = std::make_shared<support::runtime::Runtime>();
    auto started = shell::start_application(
        *backend, factory, runtime,
        [blank_workspace_page] {
          std::shared_ptr<const platform::AssetSource> pages = shell::embedded_web_assets();
          if (blank_workspace_page) {
            pages = std::make_shared<BlankWorkspacePage>(std::move(pages));
          }
          return shell::build_app_context(std::move(pages));
        },
        velkor_test::timeout_room());
    ASSERT_TRUE(started.has_value()) << started.error();
    auto application = started->application;
    auto app = started->app;
    std::thread driver([&] {
      scenario(*application);
      app->exit(0);
    });
    const int code = velkor_test::run_with_watchdog(*app, 3 * kPatience);
    driver.join();
    runtime->shutdown();
    EXPECT_EQ(code, 0);
  }

  // Runs `work` on the main thread and waits for it, as long as the watchdog lets the app run: a loop
  // that ended without running it fails the test instead of holding it for good.
  template <class F>
  static auto on_main(shell::Application& app, F work) -> decltype(work()) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    if (!app.platform().run_on_main([task] { (*task)(); })) {
      ADD_FAILURE() << "the main thread took no more work";
      return {};
    }
    velkor_test::Deadline deadline(3 * kPatience);
    while (result.wait_until(deadline.next_check()) != std::future_status::ready && !deadline.passed()) {
    }
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "the main thread never ran the work";
      return {};
    }
    return result.get();
  }

  // The workspace notch as open_console builds it, guarded for a live connection to kOrigin. A
  // console opens from a setup notch that its page has already placed and shown: that start-up
  // placement shares the morph with the workspace notch, and landing later it would stop the
  // workspace notch's morph half-way.
  static std::shared_ptr<platform::Window> open_workspace_notch(shell::Application& app,
                                                                std::vector<std::string> extra_scripts) {
    const bool setup_shown = eventually([&] {
      auto main = app.platform().window("main");
      return main && main->is_visible().value_or(false);
    });
    if (!setup_shown) {
      ADD_FAILURE() << "the setup page never showed its notch";
      return nullptr;
    }
    return on_main(app, [&]() -> std::shared_ptr<platform::Window> {
      const auto generation = app.state<connection::ConnectionState>()->begin_connection();
      const auto origin = *support::url::parse(kOrigin);
      auto script = shell::workspace_init_script(kNonce, origin);
      if (!script) {
        return nullptr;
      }
      for (const auto& extra : extra_scripts) {
        *script += extra;
      }
      shell::GuardContext guard{app.weak_from_this(), origin, kNonce,
                                std::make_shared<connection::PendingAccessSlot>(), generation};
      auto window = shell::create_notch_window(app, *script, std::move(guard));
      return window ? *window : nullptr;
    });
  }

  static bool shown_at(platform::Window& window, std::uint32_t width, std::uint32_t height) {
    auto size = window.inner_size();
    return window.is_visible().value_or(false) && size && size->width == width && size->height == height;
  }

  // The X server takes xdotool's test keyboard as its keyboard at the first key it types, and the
  // keymap change that announces it makes the app let go of its key grabs and take them again: a
  // Ctrl+Space landing in between reaches no one. One harmless key typed before the app connects
  // gets that switch over with.
  static int make_typing_keyboard_current() { return std::system("xdotool key shift"); }

  static int press_ctrl_space() { return std::system("xdotool key ctrl+space"); }

  // Asks `view` to report `expression` until `accept` holds.
  std::optional<support::json::Value> probe_until(
      platform::Webview& view, const std::string& expression,
      const std::function<bool(const support::json::Value&)>& accept) {
    static std::atomic<int> rounds{0};
    return velkor_test::probe_until<ProbeCall>(
        rounds, [&](const std::string& script) { return view.evaluate_script(script).has_value(); },
        [&](const std::function<bool(const ProbeCall&)>& match, std::chrono::milliseconds patience) {
          return backend_->wait_for(match, patience);
        },
        expression, accept, kPatience);
  }

  fs::path base_;
  std::shared_ptr<RecordingBridge> bridge_;
  std::shared_ptr<ProbingBackend> backend_;
};

TEST_F(NotchE2e, CtrlSpaceCollapsesAnOpenNotchAndBringsItBackToTheWorkspace) {
  ASSERT_EQ(make_typing_keyboard_current(), 0);
  std::optional<bool> opened, collapsed, reopened;
  run(
      [&](shell::Application& app) {
        auto notch = open_workspace_notch(app, {kPageDouble});
        if (!notch) {
          return;
        }
        opened = eventually([&] { return shown_at(*notch, 656, 308); });
        if (!*opened) {
          return;
        }
        EXPECT_EQ(press_ctrl_space(), 0);
        collapsed = eventually([&] { return shown_at(*notch, 256, 32); });
        EXPECT_EQ(press_ctrl_space(), 0);
        reopened = eventually([&] { return shown_at(*notch, 656, 308); });
      },
      /*blank_workspace_page=*/true);
  ASSERT_TRUE(opened.has_value()) << "the workspace notch was not built";
  EXPECT_TRUE(*opened) << "the page's first presentation did not show the notch";
  EXPECT_EQ(collapsed, std::optional(true)) << "Ctrl+Space did not collapse the open notch";
  EXPECT_EQ(reopened, std::optional(true)) << "Ctrl+Space did not bring the workspace back";
}

TEST_F(NotchE2e, AConsentSurfaceOpenedAsPresentationSevenCarriesItInItsPage) {
  std::optional<std::uint64_t> page_sent, probed;
  run([&](shell::Application& app) {
    auto notch = open_workspace_notch(app, {});
    if (!notch) {
      return;
    }
    auto opened = on_main(app, [&] {
      app.state<desktop::surface::Surface>()->generation.store(6);
      return app.services().desktop->present_consent_surface();
    });
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return;
    }
    // The consent page's own first call carries the number it was given.
    page_sent = bridge_->wait_for("desktop_pair_pending");
    // And the global itself: 7, fixed for the page's lifetime.
    auto consent = app.platform().webview("desktop-consent");
    if (!consent) {
      return;
    }
    (void)consent->evaluate_script(
        "(function () { var d = Object.getOwnPropertyDescriptor(window, '__VELKOR_DESKTOP_PRESENTATION');"
        "  var fixed = d && d.value === 7 && !d.writable && !d.configurable;"
        "  window.__VELKOR_IPC__.invoke('desktop_permission_status', {presentation: fixed ? 7 : 1}); })();");
    probed = bridge_->wait_for("desktop_permission_status");
  });
  EXPECT_EQ(page_sent, std::optional<std::uint64_t>(7));
  EXPECT_EQ(probed, std::optional<std::uint64_t>(7))
      << "window.__VELKOR_DESKTOP_PRESENTATION is not a fixed 7";
}

// The consent page as the notch shows it: its own viewport, and each control it shows (a radio by its
// label) with its box inside that viewport and itself under the point at its centre.
constexpr const char* kConsentLayout = R"((function () {
  var dialog = document.getElementById('desktop-consent');
  var controls = dialog && !dialog.hidden ? Array.from(dialog.querySelectorAll('button, input, a[href]')) : [];
  var shown = controls.map(function (c) { return c.type === 'radio' ? c.closest('label') : c; })
    .filter(function (c) { return c.getClientRects().length > 0 && getComputedStyle(c).visibility !== 'hidden'; });
  var unreachable = shown.filter(function (c) {
    var r = c.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return true;
    var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return !hit || !c.contains(hit);
  }).map(function (c) { return c.getAttribute('data-action') || c.textContent.trim(); });
  return {width: innerWidth, height: innerHeight, controls: shown.length, unreachable: unreachable};
})())";

struct PresentationCase {
  const char* name;
  notch::Presentation kind;
  std::uint16_t fit_height;
  std::uint32_t width;
  std::uint32_t height;
};

class ConsentFromEveryPresentation : public NotchE2e,
                                     public ::testing::WithParamInterface<PresentationCase> {};

// Whatever the notch showed before, the consent page covers the notch at the size it ends at, with
// every control inside the page and under the pointer where it is drawn.
TEST_P(ConsentFromEveryPresentation, TheConsentPageFillsTheNotchAndEveryControlIsReachable) {
  const auto& row = GetParam();
  std::optional<bool> before, settled;
  std::optional<support::json::Value> layout;
  support::json::Value last;
  run(
      [&](shell::Application& app) {
        auto notch = open_workspace_notch(app, {});
        if (!notch) {
          return;
        }
        notch::start_notch_morph(app, notch, row.kind, row.fit_height, false);
        before = eventually([&] { return shown_at(*notch, row.width, row.height); });
        if (!*before) {
          return;
        }
        auto opened = on_main(app, [&] { return app.services().desktop->present_consent_surface(); });
        if (!opened) {
          ADD_FAILURE() << opened.error();
          return;
        }
        if (!bridge_->wait_for("desktop_pair_pending")) {
          ADD_FAILURE() << "the consent page never started";
          return;
        }
        auto consent = app.platform().webview("desktop-consent");
        if (!consent) {
          return;
        }
        // The consent surface shows the notch as the workspace, whatever it showed before.
        settled = eventually([&] { return shown_at(*notch, 656, 308); });
        layout = probe_until(*consent, kConsentLayout, [&](const support::json::Value& v) {
          last = v;
          return v.is_object() && v["width"] == 656 && v["height"] == 308 &&
                 v["controls"].is_number_integer() && v["controls"].get<int>() > 0 &&
                 v["unreachable"].is_array() && v["unreachable"].empty();
        });
      },
      /*blank_workspace_page=*/true);
  ASSERT_EQ(before, std::optional(true)) << "the notch never showed as " << row.name;
  EXPECT_EQ(settled, std::optional(true)) << "the consent surface did not show the notch as the workspace";
  EXPECT_TRUE(layout.has_value()) << "the consent page over the 656 x 308 notch reports "
                                  << support::json::write_compact(last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsentFromEveryPresentation,
    ::testing::Values(PresentationCase{"card", notch::Presentation::card, 0, 656, 168},
                      PresentationCase{"compact", notch::Presentation::compact, 0, 256, 32},
                      PresentationCase{"fit 480", notch::Presentation::fit, 480, 656, 480},
                      PresentationCase{"fit 560", notch::Presentation::fit, 560, 656, 560},
                      PresentationCase{"workspace", notch::Presentation::workspace, 0, 656, 308}),
    velkor_test::case_name(&PresentationCase::name));

}  // namespace
}  // namespace velkor_tarvo::testing
