#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "connection/connection_state.hpp"
#include "desktop/state.hpp"
#include "platform/fake/fake_app.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/start.hpp"
#include "stand_ins.hpp"

namespace velkor_tarvo::testing {

// The app started on the headless backend, as run_app starts it.
class ShellFixture : public ::testing::Test {
 protected:
  void start(const shell::ServiceFactory& services = stand_in_services) {
    auto started =
        shell::start_application(*backend_, services, std::make_shared<support::runtime::Runtime>(),
                                 [] { return shell::build_app_context(shell::embedded_web_assets()); });
    ASSERT_TRUE(started.has_value()) << started.error();
    application_ = started->application;
    app_ = backend_->app();
    app_->run_pending();
  }

  void TearDown() override {
    if (application_) {
      application_->runtime().shutdown();
    }
  }

  // Lets the app go as its owners do at exit (tasks stopped, the application and the framework app
  // dropped) and answers whether the app context went with it. The default window icon shares the
  // context's ownership, so its weak reference ends exactly when the context is freed.
  bool context_freed_at_end() {
    std::weak_ptr<const platform::WindowIcon> context = app_->options().default_window_icon;
    application_->runtime().shutdown();
    application_.reset();
    app_.reset();
    backend_.reset();
    return context.expired();
  }

  // A page call from the webview, answered (main-thread work runs meanwhile).
  platform::fake::Reply call(std::string_view webview, std::string command,
                             support::json::Value args = support::json::Value::object()) {
    return answer(app_->invoke(webview, std::move(command), std::move(args)));
  }

  platform::fake::Reply answer(const platform::fake::PendingCall& pending) {
    auto reply = pending.wait(*app_);
    EXPECT_TRUE(reply.has_value()) << "no answer";
    return reply.value_or(platform::fake::Reply{});
  }

  // The workspace window "notch" with its webview, and the consent webview inside it.
  void open_notch_surfaces() {
    platform::WindowConfig notch;
    notch.label = "notch";
    notch.visible = false;
    notch.webview.url = "native-workspace.html#/pelmo-notch";
    auto window = app_->create_window(notch);
    ASSERT_TRUE(window.has_value());
    platform::WebviewConfig consent_config;
    consent_config.label = "desktop-consent";
    consent_config.options.url = "desktop-consent.html";
    auto consent = (*window)->add_child_webview(consent_config, platform::LogicalPosition{0, 0});
    ASSERT_TRUE(consent.has_value());
    app_->run_pending();
  }

  // The workspace notch of a connection that is current, its navigations guarded as open_console
  // guards them for the console at `console` and the page nonce `nonce`.
  void open_console_notch(std::string_view console, std::string_view nonce) {
    const auto generation = application_->state<connection::ConnectionState>()->begin_connection();
    platform::WindowConfig config;
    config.label = "notch";
    config.visible = false;
    config.webview.url = "native-workspace.html#/pelmo-notch";
    config.webview.on_navigation = shell::make_navigation_guard(
        shell::GuardContext{application_, *support::url::parse(console), std::string(nonce),
                            std::make_shared<connection::PendingAccessSlot>(), generation});
    ASSERT_TRUE(app_->create_window(config).has_value());
    app_->run_pending();
  }

  // The pairing link a console at `console` with page nonce `nonce` hands the notch, with sample
  // pairing code, company name and ids.
  static std::string sample_pairing_address(std::string_view console, std::string_view nonce) {
    return std::string(console) + "/__velkor-window__/desktop-pair/" + std::string(nonce) + "/" +
           std::string(48, 'C') + "/QWNtZQ/wk-" + std::string(32, '2') + "/ss-" + std::string(32, '3');
  }

  // The sample pairing link followed in the console notch of `console` and `nonce`, and the consent
  // surface it opens once it is open; a caller goes on under ASSERT_NO_FATAL_FAILURE.
  void open_consent_by_pairing_link(std::string_view console, std::string_view nonce) {
    open_console_notch(console, nonce);
    EXPECT_FALSE(app_->navigate("notch", sample_pairing_address(console, nonce)));
    auto& surface = *application_->state<desktop::surface::Surface>();
    ASSERT_TRUE(app_->run_until([&] { return surface.open.load() && !surface.opening.load(); }));
    app_->run_pending();
  }

  // The presentation number of the consent surface shown now.
  std::uint64_t consent_presentation() {
    return application_->state<desktop::surface::Surface>()->generation.load();
  }

  std::unique_ptr<platform::fake::FakeBackend> backend_ = std::make_unique<platform::fake::FakeBackend>();
  std::shared_ptr<shell::Application> application_;
  std::shared_ptr<platform::fake::FakeApp> app_;
};

inline std::string rejection(const platform::fake::Reply& reply) {
  return reply.answered && !reply.ok && reply.value.is_string() ? reply.value.get<std::string>()
                                                                : std::string();
}

}  // namespace velkor_tarvo::testing
