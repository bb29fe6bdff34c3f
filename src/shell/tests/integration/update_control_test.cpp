// The workspace page drives the app's own updater through the notch's navigation guard: the console
// opened by open_console stores its nonce as the control token, the guard hands recognised control
// addresses to the updater, and the updater talks HTTPS to the maker's update server, played by
// fake-company on 127.0.0.1:443 under its real host name inside a private network and mount namespace.
// Only the console's own origin with its current token may start a check, a download or an install,
// and only at the addresses the page builds: under the console's own path when it lives below the root.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "connection/connection_state.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "notch/page_addresses.hpp"
#include "shell/services.hpp"
#include "shell_fixture.hpp"
#include "update_site.hpp"
#include "updater/engine.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

using namespace std::chrono_literals;

// What a control could have changed; equal before and after means the control reached nothing.
struct Trace {
  std::size_t manifest_requests = 0;
  std::size_t package_requests = 0;
  std::size_t publications = 0;
  std::size_t replacements = 0;
  std::optional<updater::ActivityReport> activity;
  updater::UpdateStatus status;
  bool package = false;

  bool operator==(const Trace& other) const {
    const auto same_activity =
        activity.has_value() == other.activity.has_value() &&
        (!activity || (activity->at == other.activity->at && activity->busy == other.activity->busy));
    return manifest_requests == other.manifest_requests && package_requests == other.package_requests &&
           publications == other.publications && replacements == other.replacements && same_activity &&
           status == other.status && package == other.package;
  }
};

// A console at the host's root, and one under a path of its host.
struct Console {
  std::string_view label;
  const std::string& address;

  friend void PrintTo(const Console& console, std::ostream* out) { *out << console.address; }
};

class UpdateControlThroughTheGuard : public ShellFixture, public ::testing::WithParamInterface<Console> {
 protected:
  void SetUp() override {
    // Running as an AppImage (the site's), so the app may update itself.
    if (!server_.start(scratch_, site_.scenario(), {.hosts = {std::string(kUpdateHost)}})) {
      return;
    }

    // The app's services, with its updater made as the app makes it but trusting this test's key.
    auto services = recording_services(journal_);
    start([this, services](const shell::ServiceContext& context) {
      auto made = services(context);
      made.updater = shell::make_app_updater(context, site_.signer().public_key(), std::string(kUpdateHost));
      engine_ = std::dynamic_pointer_cast<updater::UpdaterEngine>(made.updater);
      return made;
    });
    ASSERT_NE(engine_, nullptr);
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    open_console();
  }

  void TearDown() override {
    if (engine_) {
      engine_->wait_for_tasks();
    }
    ShellFixture::TearDown();
    server_.stop();
  }

  // The console opened as the setup page opens it, both confirmations given; its nonce is the token.
  void open_console() {
    application_->set_confirmation_wait(
        [](connection::ConnectionState& state, std::uint64_t generation, std::chrono::nanoseconds) {
          return state.wait_for_confirmations(generation, velkor_test::scaled(velkor_test::kPatience));
        });
    auto pending = app_->invoke(
        "main", "open_console",
        support::json::Value{{"address", GetParam().address}, {"access", std::string(kGoodKey)}});
    ASSERT_TRUE(app_->run_until([&] { return app_->window("notch") != nullptr; }));
    EXPECT_FALSE(app_->navigate("notch", page_address("confirm-access")));
    EXPECT_FALSE(app_->navigate("notch", page_address("compact")));
    auto reply = answer(pending);
    ASSERT_TRUE(reply.ok) << rejection(reply);
    ASSERT_EQ(journal_->count(journal_->prepared), 1u);
    nonce_ = journal_->prepared.front();
    ASSERT_TRUE(notch::is_hex32_id(nonce_));
  }

  // A special address as the page builds it: resolved against the console's address.
  static std::string page_address(std::string_view rest) {
    auto resolved = support::url::parse("__velkor-window__/" + std::string(rest),
                                        *support::url::parse(GetParam().address));
    return resolved ? std::string(resolved->href()) : std::string();
  }

  static std::string control(std::string_view action, std::string_view token) {
    return page_address("update/" + std::string(token) + "/" + std::string(action));
  }

  // Every way a page or another site could name the action without being the console with its token.
  std::vector<std::string> foreign_controls(std::string_view action) const {
    std::string upper = nonce_;
    for (auto& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string path(support::url::parse(control(action, nonce_))->pathname());
    const std::string root = "/__velkor-window__/update/" + nonce_ + "/" + std::string(action);
    std::vector<std::string> foreign = {
        control(action, kOtherNonce),
        control(action, nonce_.substr(1)),
        control(action, upper == nonce_ ? std::string(kOtherNonce) : upper),
        "https://elsewhere.example:8443" + path,
        "https://acme.example" + path,
        "http://acme.example:8443" + path,
        "https://me:pw@acme.example:8443" + path,
        kOrigin + path + "?x=1",
        kOrigin + path + "#x",
        kOrigin + "/app" + path,
    };
    // The root form, which the page never builds for a console under a path.
    if (root != path) {
      foreign.push_back(kOrigin + root);
    }
    return foreign;
  }

  // The guard's answer to one navigation, once everything it started has ended.
  bool navigate(const std::string& address) {
    const bool allowed = app_->navigate("notch", address);
    app_->run_pending();
    engine_->wait_for_tasks();
    app_->run_pending();
    return allowed;
  }

  Trace trace() {
    Trace out;
    out.manifest_requests = server_->requests_to(fake_company::kUpdateManifestPath).size();
    out.package_requests = server_->requests_to(site_.release().package_path()).size();
    out.publications = app_->evaluations_in("notch").size();
    out.replacements = app_->replacements().size();
    auto record = application_->state<updater::Runtime>()->record.lock();
    EXPECT_TRUE(record);
    if (record) {
      out.activity = (*record)->activity;
      out.status = (*record)->status;
      out.package = static_cast<bool>((*record)->package);
    }
    return out;
  }

  // Neither a foreign address nor the right one after the token was cleared changes anything; every
  // such navigation is cancelled all the same.
  void expect_refused(std::string_view action) {
    SCOPED_TRACE(action);
    const auto before = trace();
    for (const auto& address : foreign_controls(action)) {
      SCOPED_TRACE(address);
      EXPECT_FALSE(navigate(address));
      EXPECT_EQ(trace(), before);
    }
    // Clearing the token also forgets the last activity report.
    application_->services().updater->clear_update_token();
    const auto cleared = trace();
    EXPECT_FALSE(cleared.activity.has_value());
    EXPECT_FALSE(navigate(control(action, nonce_)));
    EXPECT_EQ(trace(), cleared);
    // The console's own token again, as opening it stores it, and the page's report as it was.
    application_->services().updater->set_update_token(nonce_);
    if (before.activity) {
      EXPECT_FALSE(navigate(control(before.activity->busy ? "busy" : "idle", nonce_)));
    }
  }

  std::vector<support::json::Value> statuses() const {
    return published_statuses(app_->evaluations_in("notch"));
  }

  support::json::Value last() const {
    auto all = statuses();
    return all.empty() ? support::json::Value() : all.back();
  }

  velkor_test::TempDir scratch_{"update-guard"};
  UpdateSite site_{scratch_};
  velkor_test::LoopbackCompany server_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<updater::UpdaterEngine> engine_;
  std::string nonce_;
};

TEST_P(UpdateControlThroughTheGuard, OnlyTheConsolesOwnTokenOnItsOriginReachesCheckDownloadAndInstall) {
  ASSERT_EQ(trace().status.phase, updater::Phase::idle);

  // No activity report and no check from a foreign address.
  expect_refused("idle");
  expect_refused("busy");
  EXPECT_FALSE(navigate(control("idle", nonce_)));
  ASSERT_TRUE(trace().activity.has_value());
  expect_refused("check");
  EXPECT_EQ(server_->requests_to(fake_company::kUpdateManifestPath).size(), 0u);

  EXPECT_FALSE(navigate(control("check", nonce_)));
  ASSERT_EQ(last()["phase"], "available");
  EXPECT_EQ(last()["version"], "0.1.22");
  EXPECT_EQ(server_->requests_to(fake_company::kUpdateManifestPath).size(), 1u);

  expect_refused("download");
  EXPECT_TRUE(server_->requests_to(site_.release().package_path()).empty());
  const auto before = statuses().size();
  EXPECT_FALSE(navigate(control("download", nonce_)));
  // The progress reached the page: from 0 up to 100, each step once, then "ready".
  auto all = statuses();
  std::vector<int> percents;
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it + 1 < all.end(); ++it) {
    ASSERT_EQ((*it)["phase"], "downloading");
    percents.push_back((*it)["percent"].get<int>());
  }
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::ranges::is_sorted(percents) && std::ranges::adjacent_find(percents) == percents.end());
  ASSERT_EQ(last()["phase"], "ready");
  EXPECT_EQ(last()["percent"], 100);

  EXPECT_FALSE(navigate(control("idle", nonce_)));
  expect_refused("install");
  EXPECT_TRUE(app_->replacements().empty());
  EXPECT_FALSE(app_->exit_code().has_value());
  EXPECT_EQ(velkor_test::read_file(site_.appimage()), UpdateSite::kRunningAppImage);
}

TEST_P(UpdateControlThroughTheGuard, AnInstallWaitsForIdleThenReplacesTheAppImageAndQuitsTheApp) {
  EXPECT_FALSE(navigate(control("idle", nonce_)));
  EXPECT_FALSE(navigate(control("check", nonce_)));
  EXPECT_FALSE(navigate(control("download", nonce_)));
  ASSERT_EQ(last()["phase"], "ready");

  EXPECT_FALSE(navigate(control("busy", nonce_)));
  EXPECT_FALSE(navigate(control("install", nonce_)));
  EXPECT_EQ(last()["phase"], "blocked");
  EXPECT_EQ(last()["code"], "busy");
  EXPECT_TRUE(app_->replacements().empty());

  EXPECT_FALSE(navigate(control("idle", nonce_)));
  EXPECT_EQ(last()["phase"], "ready");
  EXPECT_EQ(last()["percent"], 100);
  EXPECT_EQ(last()["code"], nullptr);

  // Signed out, the page's activity is unknown: nothing is published and an install waits for a report.
  expect_refused("signed-out");
  const auto published = statuses().size();
  EXPECT_FALSE(navigate(control("signed-out", nonce_)));
  EXPECT_FALSE(trace().activity.has_value());
  EXPECT_EQ(statuses().size(), published);
  EXPECT_FALSE(navigate(control("install", nonce_)));
  EXPECT_EQ(last()["phase"], "blocked");
  EXPECT_EQ(last()["code"], "activity_unknown");
  EXPECT_TRUE(app_->replacements().empty());

  EXPECT_FALSE(navigate(control("idle", nonce_)));
  EXPECT_EQ(last()["phase"], "ready");

  auto notifications = application_->state<workspace::NotificationState>();
  const auto notification_generation = notifications->generation.load();
  EXPECT_FALSE(app_->navigate("notch", control("install", nonce_)));
  ASSERT_TRUE(app_->run_until([&] { return app_->exit_code().has_value(); }, velkor_test::kPatience));
  EXPECT_EQ(app_->exit_code(), 0);
  // It ended through the app's own quit path, which lets go of the notification state first.
  EXPECT_GT(notifications->generation.load(), notification_generation);
  EXPECT_EQ(app_->replacements(), (std::vector<std::vector<std::string>>{{site_.appimage().string()}}));
  EXPECT_EQ(velkor_test::read_file(site_.appimage()), site_.release().package);
  velkor_test::eventually([&] { return !velkor_test::read_file(site_.marker()).empty(); });
  EXPECT_EQ(velkor_test::read_file(site_.marker()), "started\n");
}

INSTANTIATE_TEST_SUITE_P(Consoles, UpdateControlThroughTheGuard,
                         ::testing::Values(Console{"root", kOrigin}, Console{"under_path", kTeamAddress}),
                         [](const ::testing::TestParamInfo<Console>& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace velkor_tarvo::testing
