// The console's cancel while the desktop bridge works for the company, once no new thread can start: the
// app's own bridge and relay client, the company played on loopback https under a host name of its own
// (looked up in the private network's hosts file), every name lookup a fresh one. The company hears the
// stop of the session once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "child_faults.hpp"
#include "company_stops.hpp"
#include "desktop/bridge.hpp"
#include "desktop/relay_records.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "refuse_new_threads.hpp"
#include "relay_fixtures.hpp"
#include "relay_record_json.hpp"
#include "scoped_env.hpp"
#include "shell/services.hpp"
#include "shell_fixture.hpp"
#include "thread_state.hpp"

namespace velkor_tarvo::testing {
namespace {

using fake_company::relay_route;
using fake_company::Reply;

constexpr const char* kCompany = "https://company.test";
constexpr std::string_view kPageNonce = "0123456789abcdef0123456789abcdef";

std::string body(const support::json::Value& value) {
  return support::json::write_compact(value);
}

class CancelStopLoopback : public ShellFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_, {}, velkor_test::LoopbackNetwork{.hosts = {"company.test"}})) {
      return;
    }
    auto pair = desktop::testing::sample_pair();
    pair.origin = kCompany;
    consent_.origin = kCompany;
    Reply paired = Reply::json(200, body(desktop::testing::to_json(pair)));
    // The next request needs a connection, and so a name lookup, of its own.
    paired.headers.push_back({"Connection", "close"});
    Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
    held.held_until = [ended = ended_] { return ended->load(); };
    server_->add_route(relay_route("pair", {paired}));
    server_->add_route(relay_route("consent", {Reply::json(200, body(desktop::testing::to_json(consent_)))}));
    server_->add_route(relay_route("poll", {held}));
    server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
  }

  void TearDown() override {
    if (server_) {
      ended_->store(true);
      ShellFixture::TearDown();
      server_->stop();
    }
  }

  // The app's own services; its relay client keeps no name it looked up, and the desktop's permissions
  // (the system's, outside the app) are granted.
  static shell::Services services(const shell::ServiceContext& context) {
    auto made = stand_in_services(context);
    auto options = shell::desktop_options(context);
    options.client_options.name_cache_lifetime = std::chrono::seconds(0);
    options.probe = [] { return desktop::DesktopCapabilities{true, true, true}; };
    made.desktop = std::make_shared<desktop::DesktopBridge>(std::move(options));
    return made;
  }

  static std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
      ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return ids;
  }

  std::size_t stops_for_the_session() const { return velkor_test::stops_heard(*server_, consent_.session); }

  desktop::Consent consent_ = desktop::testing::sample_consent(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) -
          1'000,
      3'600'000);
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  velkor_test::TempDir scratch_{"cancel-stop"};
  // The install id is written in the app's data folder: a private one.
  velkor_test::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
  velkor_test::LoopbackCompany server_;
};

TEST_F(CancelStopLoopback, TheCompanyHearsTheStopOfTheCancelledConsole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    start(services);
    open_consent_by_pairing_link(kCompany, kPageNonce);
    const auto presentation = consent_presentation();
    const auto paired =
        call("desktop-consent", "desktop_pair_pending", support::json::Value{{"presentation", presentation}});
    const auto consented = call("desktop-consent", "desktop_consent",
                                support::json::Value{{"presentation", presentation},
                                                     {"approved", true},
                                                     {"mode", "standard"},
                                                     {"durationSeconds", 3'600},
                                                     {"duration", "hour"}});
    if (!paired.ok || !consented.ok) {
      fault("the pairing or the consent failed: " + paired.value.dump() + " " + consented.value.dump());
      fault.exit();
    }
    if (!velkor_test::eventually([&] { return !server_->requests_to("/hosted/desktop/poll").empty(); })) {
      fault("the bridge never polled");
      fault.exit();
    }
    // The cancel's own thread starts while the local state is held, and waits for it; then no thread
    // starts any more.
    std::optional<platform::fake::PendingCall> cancelling;
    {
      auto held = application_->state<desktop::local_state::LocalState>()->record.lock();
      const auto before = thread_ids();
      cancelling = app_->invoke("main", "cancel_connection", support::json::Value::object());
      if (!velkor_test::eventually([&] {
            for (const auto tid : thread_ids()) {
              if (!before.contains(tid) && velkor_test::thread_asleep(tid)) {
                return true;
              }
            }
            return false;
          })) {
        fault("the cancel never started");
      }
      if (!velkor_test::refuse_new_threads()) {
        fault("new threads could not be refused");
        fault.exit();
      }
    }
    (void)cancelling->wait(*app_);
    if (!velkor_test::eventually([&] { return stops_for_the_session() >= 1; }, std::chrono::seconds(30))) {
      fault("the company never heard the stop");
    }
    ended_->store(true);
    application_->runtime().shutdown();
    if (const auto heard = stops_for_the_session(); heard != 1) {
      fault("the company heard " + std::to_string(heard) + " stops for the session");
    }
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velkor_tarvo::testing
