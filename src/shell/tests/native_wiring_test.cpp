#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser_stand_in.hpp"
#include "connection/connection_state.hpp"
#include "native/delivery.hpp"
#include "native/texts.hpp"
#include "notch/notch.hpp"
#include "scoped_env.hpp"
#include "shell/credential_reports.hpp"
#include "shell/workspace_windows.hpp"
#include "shell_fixture.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo {
namespace {

using namespace std::chrono_literals;

// https addresses pass the console-address rules as they stand.
struct HttpsCompany : testing::StandInCompanyAccess {
  services::Answer<std::string> normalize_console_address(std::string_view address) const override {
    if (!address.starts_with("https://")) {
      return services::sentence("Escribe una dirección completa de la consola.");
    }
    return std::string(address);
  }
};

class NativeWiring : public testing::ShellFixture {
 protected:
  void SetUp() override {
    start([](const shell::ServiceContext& context) {
      auto services = testing::stand_in_services(context);
      services.company = std::make_shared<HttpsCompany>();
      return services;
    });
  }
  std::shared_ptr<connection::ConnectionState> connection() const {
    return application_->state<connection::ConnectionState>();
  }
};

TEST_F(NativeWiring, OpenInBrowserHandsANormalisedAddressToXdgOpen) {
  const velkor_test::BrowserStandIn browser;
  EXPECT_EQ(testing::rejection(call("main", "open_in_browser", {{"address", "console.example"}})),
            "Escribe una dirección completa de la consola.");
  ASSERT_TRUE(call("main", "open_in_browser", {{"address", "https://console.example/"}}).ok);
  ASSERT_TRUE(browser.wait_opened());
  EXPECT_EQ(browser.opened(), "https://console.example/\n");
}

TEST_F(NativeWiring, OpenInBrowserWithoutXdgOpenAnswersTheSystemsDescription) {
  velkor_test::TempDir empty;
  const velkor_test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(
      testing::rejection(call("main", "open_in_browser", {{"address", "https://a.example/"}})).empty());
}

TEST_F(NativeWiring, AFailedForgetShowsItsTextOnTheSetupPageOnlyWhileCurrent) {
  const auto generation = connection()->begin_connection();
  shell::report_forget_failure(*application_, generation);
  EXPECT_EQ(app_->evaluations_in("main").back().script, "document.getElementById('status').textContent='" +
                                                            std::string(native::kForgetFailedStatus) + "'");

  const auto before = app_->evaluations_in("main").size();
  (void)connection()->cancel_connection_generation();
  shell::report_forget_failure(*application_, generation);
  EXPECT_EQ(app_->evaluations_in("main").size(), before);
}

TEST_F(NativeWiring, AFailedRememberShowsTheSetupPageWhileLiveAndNothingAfterACancel) {
  open_notch_surfaces();
  ASSERT_TRUE(app_->window("notch")->show());
  const auto generation = connection()->begin_connection();
  shell::report_remember_failure(*application_, generation);
  app_->run_pending();
  EXPECT_FALSE(app_->window("notch")->is_visible().value());
  EXPECT_TRUE(app_->window("main")->is_visible().value());
  EXPECT_TRUE(application_->state<notch::MorphState>()->setup_expanded.load());
  EXPECT_EQ(app_->evaluations_in("main").back().script,
            "document.dispatchEvent(new Event('velkor-settings'));"
            "document.getElementById('status').textContent='" +
                std::string(native::kRememberFailedStatus) + "'");

  ASSERT_TRUE(app_->window("notch")->show());
  const auto before = app_->evaluations_in("main").size();
  (void)connection()->cancel_connection_generation();
  shell::report_remember_failure(*application_, generation);
  EXPECT_TRUE(app_->window("notch")->is_visible().value());
  EXPECT_EQ(app_->evaluations_in("main").size(), before);
}

// The lock order under load: releases of the console (ConnectionState, then the workspace, notification,
// local and updater states) race the workspace commands and guarded saves that take those states on
// their own. The thread sanitizer reports any inversion; any build reports a deadlock as a hang.
TEST_F(NativeWiring, ReleasesRaceWorkspaceCommandsWithoutAnInvertedLock) {
  velkor_test::TempDir folder;
  const auto& services = application_->services();
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const auto generation = connection()->begin_connection();
      shell::return_to_setup(*application_, generation);
    }
    done = true;
  });
  threads.emplace_back([&] {
    while (!done) {
      services.workspace->clear_workspace_state();
      services.workspace->clear_notification_state();
      (void)services.desktop->local_state_snapshot();
      services.updater->clear_update_token();
      (void)services.workspace->workspace_save(services::CallingWebview{}, "n", "a.txt", {1}, {});
    }
  });
  threads.emplace_back([&] {
    const std::vector<std::uint8_t> bytes(4096, 'r');
    int i = 0;
    while (!done) {
      const auto generation = connection()->snapshot().generation;
      (void)native::save_delivery_if_current(*connection(), generation, folder / std::to_string(i++ % 8),
                                             bytes);
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(connection()->poisoned());
}

}  // namespace
}  // namespace velkor_tarvo
