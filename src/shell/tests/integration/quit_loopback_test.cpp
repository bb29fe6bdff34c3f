// A quit while the desktop bridge works for the company. The app runs in a process of its own, as
// run_app runs it on the headless backend: the services made at start-up, the console's pairing
// address through the workspace notch's guard, the consent page's calls through the command layer,
// the event loop and the process's end. The company is played on loopback https and the signed
// stand-in driver is the app's child. Parent and app meet through files in a folder named in the
// app's environment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/relay_client.hpp"
#include "desktop/relay_records.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "relay_fixtures.hpp"
#include "shell/start.hpp"
#include "shell_fixture.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

namespace velkor_tarvo::testing {
namespace {

namespace fs = std::filesystem;
using desktop::testing::to_json;
using fake_company::relay_route;
using fake_company::Reply;

constexpr std::string_view kConsole = "https://localhost";
constexpr std::string_view kPageNonce = "0123456789abcdef0123456789abcdef";
constexpr const char* kMeetingVariable = "VELKOR_TEST_QUIT_FOLDER";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string body(const support::json::Value& value) {
  return support::json::write_compact(value);
}

// Not a test of its own: the app process that the QuitLoopback tests start. It pairs, consents for
// an hour, quits once the parent leaves the file "quit", tells the parent with the file "quitting",
// and ends as run_app ends.
class ChildProcess : public ShellFixture {};

TEST_F(ChildProcess, PairsConsentsAndQuitsWhenTold) {
  const char* folder = std::getenv(kMeetingVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs only as the app process of another test";
  }
  const fs::path meeting(folder);
  start();
  ASSERT_NO_FATAL_FAILURE(open_consent_by_pairing_link(kConsole, kPageNonce));
  const auto presentation = consent_presentation();
  const auto paired =
      call("desktop-consent", "desktop_pair_pending", support::json::Value{{"presentation", presentation}});
  ASSERT_TRUE(paired.ok) << paired.value;
  const auto consented = call("desktop-consent", "desktop_consent",
                              support::json::Value{{"presentation", presentation},
                                                   {"approved", true},
                                                   {"mode", "standard"},
                                                   {"durationSeconds", 3'600},
                                                   {"duration", "hour"}});
  ASSERT_TRUE(consented.ok) << consented.value;

  // The main thread keeps running the app's work while it looks for the file.
  ASSERT_TRUE(velkor_test::eventually(
      [&] {
        app_->run_pending();
        return fs::exists(meeting / "quit");
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(call("main", "quit_app").ok);
  std::ofstream(meeting / "quitting") << "quit_app answered\n";
  shell::run_to_end(shell::Started{application_, app_});
}

class QuitLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // First of all: the app process started below lives inside the private network too.
    if (!server_.enter(scratch_, {.own_x11_sockets = true})) {
      return;
    }
    // The bridge asks for a display before it consents (the desktop's permissions).
    display_ = velkor_test::Xvfb::ensure();
    if (!display_) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    ASSERT_TRUE(server_.serve());
    ::chmod(runtime_dir_.path().c_str(), 0700);
  }

  void TearDown() override {
    if (app_) {
      (void)app_->kill();
      (void)app_->wait();
    }
    server_.stop();
  }

  // The company's side: the pairing, the consent, then the given polls, each request started and
  // its authority fresh, and the answer to "completed".
  void serve(std::vector<Reply> polls, Reply completed) {
    server_->add_route(
        relay_route("pair", {Reply::json(200, body(to_json(desktop::testing::sample_pair())))}));
    server_->add_route(relay_route("consent", {Reply::json(200, body(to_json(consent_)))}));
    server_->add_route(relay_route("poll", std::move(polls)));
    server_->add_route(relay_route(
        "started", {Reply::json(200, body(to_json(desktop::Started{
                                         true, desktop::testing::sample_authority(consent_, start_ms_),
                                         start_ms_ + 1})))}));
    server_->add_route(relay_route(
        "authority", {Reply::json(200, body(to_json(desktop::Fresh{
                                           true, desktop::testing::sample_authority(consent_, start_ms_),
                                           start_ms_ + 1})))}));
    server_->add_route(relay_route("completed", {std::move(completed)}));
    server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
  }

  // Holds the company's request at `path` until the app has answered quit_app.
  void quit_during(std::string path) {
    server_->on_request([path = std::move(path), meeting = meeting_.path()](const auto& request) {
      if (request.path == path && !fs::exists(meeting / "quit")) {
        std::ofstream(meeting / "quit") << request.path << "\n";
        (void)velkor_test::eventually([&] { return fs::exists(meeting / "quitting"); });
      }
    });
  }

  // Starts the app, and answers how long it took to end after quit_app was answered.
  std::chrono::steady_clock::duration run_app_until_it_ends() {
    support::process::Command command;
    command.program = fs::read_symlink("/proc/self/exe");
    command.args = {"--gtest_filter=ChildProcess.PairsConsentsAndQuitsWhenTold"};
    command.env = {{kMeetingVariable, meeting_.path().string()},
                   {"DISPLAY", *display_},
                   {"PATH", "/usr/bin:/bin"},
                   {"HOME", data_dir_.path().string()},
                   {"XDG_RUNTIME_DIR", runtime_dir_.path().string()},
                   {"XDG_DATA_HOME", data_dir_.path().string()},
                   {"XDG_CACHE_HOME", data_dir_.path().string()},
                   // No session bus: the credential store fails at once instead of starting one.
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir_.path() / "no-bus").string()}};
    command.stderr_mode = support::process::Stderr::inherit;
    auto spawned = support::process::spawn(command);
    EXPECT_TRUE(spawned);
    if (!spawned) {
      return {};
    }
    app_.emplace(std::move(*spawned));
    EXPECT_TRUE(velkor_test::eventually([&] { return fs::exists(meeting_.path() / "quitting"); },
                                        std::chrono::seconds(90)))
        << "the app never quit";
    const auto quit = std::chrono::steady_clock::now();
    auto ended = app_->wait_for(std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - quit;
    EXPECT_TRUE(ended && *ended) << "the app did not end";
    if (ended && *ended) {
      EXPECT_EQ((*ended)->code.value_or(-1), 0) << "signal " << (*ended)->signal.value_or(0);
      app_.reset();
    }
    return took;
  }

  std::uint64_t start_ms_ = now_ms();
  desktop::Consent consent_ = desktop::testing::sample_consent(start_ms_ - 1'000, 3'600'000);
  velkor_test::TempDir scratch_{"quit"};
  velkor_test::TempDir meeting_{"meet"};
  velkor_test::TempDir runtime_dir_{"run"};
  velkor_test::TempDir data_dir_{"data"};
  velkor_test::LoopbackCompany server_;
  std::optional<std::string> display_;
  std::optional<support::process::Child> app_;
};

// The driver has clicked and the app is reporting it when the person quits: the company holds its
// answer to "completed" until quit_app has been answered, then sends it slowly. The app reads the
// answer to its end before the process goes, within the report's own time-out.
TEST_F(QuitLoopback, AQuitWhileTheResultIsReportedEndsOnceTheCompanyHasAnswered) {
  const auto offer =
      desktop::testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  Reply held_poll = Reply::json(200, R"({"request":null,"stopped":false})");
  held_poll.delay = std::chrono::seconds(20);
  Reply answer = Reply::json(200, R"({"accepted":true})");
  answer.mode = fake_company::BodyMode::paced;
  answer.chunk_size = 1;
  answer.chunk_delay = std::chrono::milliseconds(100);
  answer.delay = std::chrono::seconds(1);
  serve({Reply::json(200, body(to_json(desktop::Poll{offer, false}))), held_poll}, answer);
  quit_during("/hosted/desktop/completed");

  const auto took = run_app_until_it_ends();
  ASSERT_TRUE(velkor_test::eventually([&] { return !server_->paced_replies().empty(); }));
  const auto paced = server_->paced_replies().at(0);
  EXPECT_EQ(paced.path, "/hosted/desktop/completed");
  EXPECT_TRUE(paced.complete) << "the process ended before the company's answer was read";
  const auto reports = server_->requests_to("/hosted/desktop/completed");
  ASSERT_EQ(reports.size(), 1U);
  const auto report = support::json::parse(reports.at(0).body).value();
  EXPECT_EQ(report["request_id"], offer.id);
  EXPECT_EQ(report["success"], true) << reports.at(0).body;
  // The report's own time-out bounds the wait; the rest is room for the process to go.
  EXPECT_LT(took, *desktop::relay_timeout("completed") + std::chrono::seconds(5));
}

// Nothing is being reported: the company holds a poll open for 20 s, and the quit does not wait for
// it.
TEST_F(QuitLoopback, AQuitWithNoReportUnderWayEndsWithoutWaitingForTheCompany) {
  Reply held_poll = Reply::json(200, R"({"request":null,"stopped":false})");
  held_poll.delay = std::chrono::seconds(20);
  serve({held_poll}, Reply::json(200, R"({"accepted":true})"));
  quit_during("/hosted/desktop/poll");

  const auto took = run_app_until_it_ends();
  EXPECT_LT(took, held_poll.delay) << "the quit waited for the held poll";
  EXPECT_TRUE(server_->requests_to("/hosted/desktop/completed").empty());
}

}  // namespace
}  // namespace velkor_tarvo::testing
