#pragma once

// A paired, consenting desktop bridge on the headless platform, its relay scripted, its driver the
// signed stand-in daemon built beside the app.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge_context.hpp"
#include "eventually.hpp"
#include "platform/fake/fake_app.hpp"
#include "relay_fixtures.hpp"
#include "scripted_relay.hpp"
#include "support/base64.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::desktop::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kConsolePage = "https://localhost/";

inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

inline std::string pair_address(std::string code = std::string(48, 'C')) {
  return std::string(kConsolePage) + "__velkor-window__/desktop-pair/" + kToken + "/" + code + "/" +
         support::base64::encode(support::base64::bytes_of("Acme"), support::base64::Alphabet::url_safe,
                                 support::base64::Padding::unpadded) +
         "/wk-" + hex32('2') + "/ss-" + hex32('3');
}

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
    notch_ = app_->create_window(platform::WindowConfig{.label = "notch",
                                                        .webview = {.url = "velkor://localhost/native-workspace.html"}})
                 .value();
    relay_->fallback("authority", ScriptedRelay::answer(fresh_reply()));
    relay_->fallback("stop", ScriptedRelay::answer(Json{{"stopped", true}}));
    relay_->fallback("poll", ScriptedRelay::answer(Json{{"request", nullptr}, {"stopped", false}}));
    relay_->fallback("pair", ScriptedRelay::answer(to_json(sample_pair())));
    relay_->fallback("consent", ScriptedRelay::answer(to_json(consent_)));
  }

  void TearDown() override {
    if (bridge_) {
      bridge_->refresh_desktop_surface();
    }
    runtime_->shutdown();
  }

  DesktopOptions options() {
    DesktopOptions options;
    options.local_state = local_;
    options.surface = surface_;
    options.runtime = runtime_;
    options.windows = [app = app_](std::string_view label) { return app->window(label); };
    options.resource_folder = [] { return std::filesystem::path(VELKOR_BINARY_DIR) / "src"; };
    options.data_folder = [this] { return data_.path(); };
    options.probe = [this] { return capabilities_; };
    options.transport = relay_->transport();
    // The relay's time-outs and the driver's start-up are not what these tests are about: on a busy
    // machine they get room, as the tests' own waits do.
    options.timeout_room = velkor_test::timeout_room();
    options.hooks.create_surface = [this](std::shared_ptr<platform::Window> notch, std::uint64_t presentation) {
      auto created = notch->add_child_webview(
          platform::WebviewConfig{"desktop-consent", {.url = "velkor://localhost/desktop-consent.html"}}, {0, 0});
      bridge_->consent_surface_created(presentation, created ? *created : nullptr);
    };
    return options;
  }

  void make_bridge(DesktopOptions given) { bridge_ = std::make_shared<DesktopBridge>(std::move(given)); }
  void make_bridge() { make_bridge(options()); }

  // The person quits: what the company has not answered is recorded, as on the app's way out, and the
  // process ends, its bridge and runtime with it.
  void quit_app() {
    bridge_->close_for_exit();
    bridge_->end_for_exit();
    runtime_->shutdown();
    bridge_.reset();
  }

  // A new start over the same data folder: its window, state and runtime are new, nothing of the last
  // run in memory. The caller makes the bridge.
  void start_app_again() {
    app_ = std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
    notch_ = app_->create_window(platform::WindowConfig{
                                     .label = "notch", .webview = {.url = "velkor://localhost/native-workspace.html"}})
                 .value();
    local_ = std::make_shared<local_state::LocalState>();
    surface_ = std::make_shared<surface::Surface>();
    runtime_ = std::make_shared<support::runtime::Runtime>();
  }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = velkor_test::kPatience) {
    return velkor_test::eventually(done, limit);
  }

  // The console page's pairing navigation, answered once the consent page is shown.
  void navigate_to_pairing() {
    ASSERT_TRUE(bridge_->handle_desktop_navigation(pair_address(), kConsolePage, kToken));
    ASSERT_TRUE(wait([&] { return !surface_->opening.load(); }));
    ASSERT_TRUE(surface_->open.load());
  }

  services::CallingWebview consent_caller(std::optional<std::uint64_t> presentation = std::nullopt) {
    (void)presentation;
    auto webview = app_->webview("desktop-consent");
    return services::CallingWebview{
        webview, platform::Caller{"notch", "desktop-consent", webview ? webview->url() : std::string()}};
  }

  std::uint64_t presentation() const { return surface_->generation.load(); }

  void pair() {
    navigate_to_pairing();
    auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
    ASSERT_TRUE(status) << status.error();
  }

  Answer<void> grant(std::string mode = "standard", std::uint64_t seconds = 3'600,
                     std::optional<std::string> duration = "hour") {
    return bridge_->desktop_consent(consent_caller(),
                                    ConsentRequest{presentation(), true, std::move(mode), seconds, std::move(duration)});
  }

  bool bridge_installed() {
    auto record = local_->record.lock();
    return record && (*record)->bridge != nullptr;
  }

  // The desktop-state events the notch page got, in order.
  std::vector<Json> desktop_events() {
    std::vector<Json> events;
    const std::string head = "window.dispatchEvent(new CustomEvent('velkor-desktop-state',{detail:";
    for (auto& evaluation : app_->evaluations_in("notch")) {
      if (evaluation.script.starts_with(head)) {
        auto text = evaluation.script.substr(head.size(), evaluation.script.size() - head.size() - 4);
        events.push_back(support::json::parse(text).value());
      }
    }
    return events;
  }

  Json fresh_reply() const {
    return to_json(Fresh{true, sample_authority(consent_, start_ms_), start_ms_ + 1});
  }
  Json started_reply() const {
    return to_json(Started{true, sample_authority(consent_, start_ms_), start_ms_ + 1});
  }
  Json poll_with(const Offer& offer) const { return Json{{"request", to_json(offer)}, {"stopped", false}}; }

  std::uint64_t start_ms_ = now_ms();
  Consent consent_ = sample_consent(start_ms_ - 1'000, 3'600'000);
  DesktopCapabilities capabilities_{true, true, true};
  std::shared_ptr<platform::fake::FakeApp> app_;
  std::shared_ptr<platform::Window> notch_;
  std::shared_ptr<local_state::LocalState> local_ = std::make_shared<local_state::LocalState>();
  std::shared_ptr<surface::Surface> surface_ = std::make_shared<surface::Surface>();
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<ScriptedRelay> relay_ = std::make_shared<ScriptedRelay>();
  velkor_test::TempDir data_{"desktop-bridge"};
  std::shared_ptr<DesktopBridge> bridge_;
};

}  // namespace velkor_tarvo::desktop::testing
