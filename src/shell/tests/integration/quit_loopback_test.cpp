// A quit while the desktop bridge works for the company. The app runs in a process of its own, as
// run_app runs it on the headless backend: the services made at start-up, the console's pairing
// address through the workspace notch's guard, the consent page's calls through the command layer,
// the event loop and the process's end. The company is played on loopback https and the signed
// stand-in driver is the app's child. Parent and app meet through files in a folder named in the
// app's environment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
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
constexpr const char* kStopPathVariable = "VELKOR_TEST_QUIT_STOP";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string body(const support::json::Value& value) {
  return support::json::write_compact(value);
}

// How the person lets the computer go: the page call or navigation made in the main-thread turn of
// the quit, or none when the stop comes from the bridge itself (the app then quits once the company
// has the stop). With `quit_at_once` the person makes no further call: the quit follows the consent.
enum class Trigger {
  none,
  consent_page_stop,
  consent_page_return,
  notch_stop,
  cancel_connection,
  sign_out,
  forget_access,
  open_console,
  quit_at_once,
};

// One way of stopping that posts "stop" to the company.
struct StopPath {
  std::string_view name;
  // Whether the person consents before the stop.
  bool consents = true;
  // The seconds the person chooses; the company grants `granted_ms` for them.
  std::uint64_t chosen_seconds = 3'600;
  std::string_view chosen = "hour";
  std::uint64_t granted_ms = 3'600'000;
  // The company's first poll answer says the relay is stopped.
  bool company_stops = false;
  Trigger trigger = Trigger::none;
  // The person's call is answered before the quit; otherwise the quit follows it in the same
  // main-thread turn, whatever its task has done by then.
  bool answered_first = true;
  // The call's task is held at its first step until the quit has ended the event loop, as a worker
  // busy elsewhere would hold it: the quit is made before the task decides anything.
  bool held = false;
  // The company holds its answer at this endpoint too until the app has answered quit_app.
  std::string_view company_holds;
  // The "stop" posts the path makes, each once: the pairing's and the bridge's when the person stops a
  // running bridge, otherwise one of them.
  std::size_t stops = 1;
};

const StopPath kStopPaths[] = {
    {.name = "the consent page's stop", .trigger = Trigger::consent_page_stop, .stops = 2},
    {.name = "the consent page's return before consenting",
     .consents = false,
     .trigger = Trigger::consent_page_return},
    {.name = "the notch's stop", .trigger = Trigger::notch_stop, .stops = 2},
    {.name = "the connection cancelled", .trigger = Trigger::cancel_connection, .stops = 2},
    {.name = "the console's sign-out", .trigger = Trigger::sign_out, .stops = 2},
    // Expires a few seconds after the test starts: whether the bridge is running by then or not yet,
    // its end posts "stop".
    {.name = "the consent running out", .granted_ms = 6'000},
    {.name = "the company's stop", .company_stops = true},
    {.name = "a consent longer than the one chosen",
     .chosen_seconds = 60,
     .chosen = "custom",
     .granted_ms = 3'600'000},
    // The same paths with the quit in the turn that sends the call, before its task has run.
    {.name = "the connection cancelled in the quit's turn",
     .trigger = Trigger::cancel_connection,
     .answered_first = false,
     .held = true,
     .stops = 2},
    {.name = "the saved access forgotten in the quit's turn",
     .trigger = Trigger::forget_access,
     .answered_first = false,
     .held = true,
     .stops = 2},
    {.name = "another console opened in the quit's turn",
     .trigger = Trigger::open_console,
     .answered_first = false,
     .held = true,
     .stops = 2},
    {.name = "the consent withdrawn in the quit's turn",
     .chosen_seconds = 60,
     .chosen = "custom",
     .granted_ms = 3'600'000,
     .trigger = Trigger::quit_at_once,
     .answered_first = false,
     .company_holds = "/hosted/desktop/consent"},
};

const StopPath* stop_path_named(std::string_view name) {
  for (const auto& path : kStopPaths) {
    if (path.name == name) {
      return &path;
    }
  }
  return nullptr;
}

// The company connection's stand-in, which takes the console's address as it is and holds each call
// of the kind a command starts with until `released` holds.
class HeldCompanyAccess final : public StandInCompanyAccess {
 public:
  explicit HeldCompanyAccess(std::function<bool()> released) : released_(std::move(released)) {}
  Answer<std::string> normalize_console_address(std::string_view address) const override {
    hold();
    return std::string(address);
  }
  void cancel_device_links() override {
    hold();
    StandInCompanyAccess::cancel_device_links();
  }

 private:
  void hold() const { EXPECT_TRUE(velkor_test::eventually(released_)); }
  std::function<bool()> released_;
};

// Not a test of its own: the app process that the QuitLoopback tests start. It pairs, consents for
// an hour, quits once the parent leaves the file "quit", tells the parent with the file "quitting",
// and ends as run_app ends. With a stop path named in its environment it takes that path instead:
// a stop made by the person is followed by the quit in the same main-thread turn.
class ChildProcess : public ShellFixture {
 protected:
  void quit(const fs::path& meeting) {
    ASSERT_TRUE(call("main", "quit_app").ok);
    std::ofstream(meeting / "quitting") << "quit_app answered\n";
    shell::run_to_end(shell::Started{application_, app_});
  }

  // The person's call: answered before this returns, or only sent when `answered_first` is false.
  void stop(Trigger trigger, std::uint64_t presentation, bool answered_first) {
    const auto send = [&](std::string_view webview, std::string command, support::json::Value args) {
      auto pending = app_->invoke(webview, std::move(command), std::move(args));
      if (answered_first) {
        const auto reply = answer(pending);
        EXPECT_TRUE(reply.ok) << reply.value.dump();
      }
    };
    switch (trigger) {
      case Trigger::none:
      case Trigger::quit_at_once:
        return;
      case Trigger::consent_page_stop:
        send("desktop-consent", "desktop_stop", {{"presentation", presentation}});
        return;
      case Trigger::consent_page_return:
        send("desktop-consent", "desktop_return", {{"presentation", presentation}});
        return;
      case Trigger::notch_stop:
        EXPECT_FALSE(app_->navigate(
            "notch", std::string(kConsole) + "/__velkor-window__/desktop-stop/" + std::string(kPageNonce)));
        return;
      case Trigger::cancel_connection:
        send("main", "cancel_connection", support::json::Value::object());
        return;
      case Trigger::forget_access:
        send("main", "forget_access", {{"address", kConsole}});
        return;
      case Trigger::open_console:
        send("main", "open_console", {{"address", kConsole}});
        return;
      case Trigger::sign_out:
        EXPECT_FALSE(app_->navigate("notch", std::string(kConsole) + "/__velkor-window__/sign-out"));
        return;
    }
  }
};

TEST_F(ChildProcess, PairsConsentsAndQuitsWhenTold) {
  const char* folder = std::getenv(kMeetingVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs only as the app process of another test";
  }
  const fs::path meeting(folder);
  const char* stop_name = std::getenv(kStopPathVariable);
  const StopPath hour{.name = ""};
  const StopPath* path = stop_name == nullptr ? &hour : stop_path_named(stop_name);
  ASSERT_NE(path, nullptr) << stop_name;
  if (path->held) {
    // The command's task runs once the quit has ended the event loop.
    start([this](const shell::ServiceContext& context) {
      auto services = shell::make_services(context);
      services.company = std::make_shared<HeldCompanyAccess>([this] { return !app_->run_on_main([] {}); });
      return services;
    });
  } else {
    start();
  }
  ASSERT_NO_FATAL_FAILURE(open_consent_by_pairing_link(kConsole, kPageNonce));
  const auto presentation = consent_presentation();
  const auto paired =
      call("desktop-consent", "desktop_pair_pending", support::json::Value{{"presentation", presentation}});
  ASSERT_TRUE(paired.ok) << paired.value;
  std::optional<platform::fake::PendingCall> consenting;
  if (path->consents) {
    consenting = app_->invoke("desktop-consent", "desktop_consent",
                              support::json::Value{{"presentation", presentation},
                                                   {"approved", true},
                                                   {"mode", "standard"},
                                                   {"durationSeconds", path->chosen_seconds},
                                                   {"duration", path->chosen}});
  }
  // A consent the app withdraws is answered only once its "stop" has been, after the quit.
  const bool withdrawn = path->granted_ms > path->chosen_seconds * 1'000;
  if (consenting && !withdrawn) {
    const auto consented = consenting->wait(*app_);
    ASSERT_TRUE(consented && consented->ok) << (consented ? consented->value.dump() : "no answer");
  }
  if (path->trigger != Trigger::none) {
    ASSERT_NO_FATAL_FAILURE(stop(path->trigger, presentation, path->answered_first));
    ASSERT_NO_FATAL_FAILURE(quit(meeting));
  }

  // The main thread keeps running the app's work while it looks for the file.
  ASSERT_TRUE(velkor_test::eventually(
      [&] {
        app_->run_pending();
        return fs::exists(meeting / "quit");
      },
      std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(quit(meeting));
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
  // its authority fresh, and the answers to "completed" and "stop".
  void serve(std::vector<Reply> polls, Reply completed,
             Reply stopped = Reply::json(200, R"({"stopped":true})")) {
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
    server_->add_route(relay_route("stop", {std::move(stopped)}));
  }

  // Holds the company's first request at `path` (or at `also`, when given) until the app has answered
  // quit_app.
  void quit_during(std::string path, std::string_view also = {}) {
    server_->on_request([paths = std::vector<std::string>{std::move(path), std::string(also)},
                         meeting = meeting_.path()](const auto& request) {
      if (std::ranges::find(paths, request.path) != paths.end() && !fs::exists(meeting / "quit")) {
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
                   {kStopPathVariable, stop_path_},
                   {"DISPLAY", *display_},
                   {"PATH", "/usr/bin:/bin"},
                   {"HOME", data_dir_.path().string()},
                   {"XDG_RUNTIME_DIR", runtime_dir_.path().string()},
                   {"XDG_DATA_HOME", data_dir_.path().string()},
                   {"XDG_CACHE_HOME", data_dir_.path().string()},
                   // No session bus: the credential store fails at once instead of starting one.
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir_.path() / "no-bus").string()}};
    command.stderr_mode = support::process::Stderr::inherit;
    if (stop_path_.empty()) {
      std::erase_if(command.env, [](const auto& variable) { return variable.first == kStopPathVariable; });
    }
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
  // The stop path the app process takes; none when empty.
  std::string stop_path_;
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

// The person stops and quits in the same main-thread turn, and the company never answers "stop": the
// quit waits no longer than the stop's own time-out.
TEST_F(QuitLoopback, AQuitWaitsForAStopUnansweredNoLongerThanItsTimeOut) {
  Reply held_poll = Reply::json(200, R"({"request":null,"stopped":false})");
  held_poll.delay = std::chrono::seconds(20);
  Reply unanswered = Reply::json(200, R"({"stopped":true})");
  unanswered.delay = std::chrono::seconds(60);
  serve({held_poll}, Reply::json(200, R"({"accepted":true})"), unanswered);
  stop_path_ = "the consent page's stop";

  const auto took = run_app_until_it_ends();
  EXPECT_FALSE(server_->requests_to("/hosted/desktop/stop").empty()) << "the company never heard the stop";
  EXPECT_LT(took, *desktop::relay_timeout("stop") + std::chrono::seconds(5)) << "the quit outwaited the stop";
}

class QuitStopLoopback : public QuitLoopback, public ::testing::WithParamInterface<StopPath> {};

// A stop the company must hear meets a quit: the person's stop and the quit in the same main-thread
// turn (the stop answered first, or only sent and its task not run before the quit has ended the event
// loop), or the bridge's own stop under way when the person quits. Each stop arrives once. The company
// holds each answer to "stop" until quit_app has been answered, then sends it slowly; the app reads
// every one to its end before the process goes, within the stop's own time-out.
TEST_P(QuitStopLoopback, TheCompanyHearsTheStopAndTheAppReadsItsAnswerBeforeItEnds) {
  const StopPath& path = GetParam();
  consent_ = desktop::testing::sample_consent(start_ms_ - 1'000, path.granted_ms);
  Reply held_poll = Reply::json(200, R"({"request":null,"stopped":false})");
  held_poll.delay = std::chrono::seconds(20);
  std::vector<Reply> polls{held_poll};
  if (path.company_stops) {
    polls.insert(polls.begin(), Reply::json(200, R"({"request":null,"stopped":true})"));
  }
  Reply stopped = Reply::json(200, R"({"stopped":true})");
  stopped.mode = fake_company::BodyMode::paced;
  stopped.chunk_size = 1;
  stopped.chunk_delay = std::chrono::milliseconds(100);
  stopped.delay = std::chrono::seconds(1);
  serve(std::move(polls), Reply::json(200, R"({"accepted":true})"), stopped);
  quit_during("/hosted/desktop/stop", path.company_holds);
  stop_path_ = path.name;

  const auto took = run_app_until_it_ends();
  const auto stops = server_->requests_to("/hosted/desktop/stop");
  ASSERT_FALSE(stops.empty()) << "the company never heard the stop";
  EXPECT_EQ(stops.size(), path.stops);
  for (const auto& stop : stops) {
    EXPECT_EQ(support::json::parse(stop.body).value()["session_id"], consent_.session) << stop.body;
  }
  const auto stop_answers = [&] {
    std::vector<fake_company::PacedReply> answers;
    std::ranges::copy_if(server_->paced_replies(), std::back_inserter(answers),
                         [](const auto& paced) { return paced.path == "/hosted/desktop/stop"; });
    return answers;
  };
  ASSERT_TRUE(velkor_test::eventually([&] { return stop_answers().size() == stops.size(); }));
  for (const auto& answer : stop_answers()) {
    EXPECT_TRUE(answer.complete) << "the process ended before the company's answer to \"stop\" was read";
  }
  // The stop's own time-out bounds the wait; the rest is room for the process to go.
  EXPECT_LT(took, *desktop::relay_timeout("stop") + std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(EveryStopPath, QuitStopLoopback, ::testing::ValuesIn(kStopPaths),
                         velkor_test::case_name(&StopPath::name));

}  // namespace
}  // namespace velkor_tarvo::testing
