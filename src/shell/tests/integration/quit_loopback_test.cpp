// A quit while the desktop bridge works for the company. The app runs in a process of its own, as
// run_app runs it on the headless backend: the services made at start-up, the console's pairing
// address through the workspace notch's guard, the consent page's calls through the command layer,
// the event loop and the process's end. The company is played on loopback https and the signed
// stand-in driver is the app's child. Parent and app meet through files in a folder named in the
// app's environment.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "desktop/relay_client.hpp"
#include "desktop/relay_records.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"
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
constexpr const char* kHeldVariable = "VELKOR_TEST_QUIT_HELD";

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
  // The "stop" posts the path makes: one for the session, whichever of the pairing's and the bridge's
  // stops it.
  std::size_t stops = 1;
};

// Registration prints every row: its name is enough.
void PrintTo(const StopPath& c, std::ostream* os) {
  *os << c.name;
}

const StopPath kStopPaths[] = {
    {.name = "the consent page's stop", .trigger = Trigger::consent_page_stop},
    {.name = "the consent page's return before consenting",
     .consents = false,
     .trigger = Trigger::consent_page_return},
    {.name = "the notch's stop", .trigger = Trigger::notch_stop},
    {.name = "the connection cancelled", .trigger = Trigger::cancel_connection},
    {.name = "the console's sign-out", .trigger = Trigger::sign_out},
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
     .held = true},
    {.name = "the saved access forgotten in the quit's turn",
     .trigger = Trigger::forget_access,
     .answered_first = false,
     .held = true},
    {.name = "another console opened in the quit's turn",
     .trigger = Trigger::open_console,
     .answered_first = false,
     .held = true},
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

// Page commands under way when the person quits, each held by what it waits on outside: the keyring
// (a session bus that takes connections and never answers) or the company (an answer held for a
// minute).
enum class Holder { keyring, company };
// When the commands are sent: before the pairing is made, before the consent, or once the bridge runs.
enum class HeldPhase { pairing, consent, running };

struct HeldCommands {
  std::string_view name;
  std::string_view command;
  std::string_view webview = "main";
  Holder holder = Holder::keyring;
  HeldPhase phase = HeldPhase::running;
  std::size_t count = 1;
  // The person stops the bridge on the consent page in the quit's turn, after the commands are held.
  bool stop_first = false;
  // The "stop" posts the company gets.
  std::size_t stops = 0;
  // The person quits once the company polls; otherwise as soon as the commands are held (the command
  // may stop the bridge before its first poll).
  bool after_poll = true;
};

void PrintTo(const HeldCommands& c, std::ostream* os) {
  *os << c.name;
}

const HeldCommands kHeldCommands[] = {
    {.name = "access_saved on the keyring", .command = "access_saved"},
    // Forgetting the access stops the desktop session first.
    {.name = "forget_access on the keyring", .command = "forget_access", .stops = 1, .after_poll = false},
    {.name = "open_console on the keyring", .command = "open_console"},
    {.name = "desktop_pair_pending on the company",
     .command = "desktop_pair_pending",
     .webview = "desktop-consent",
     .holder = Holder::company,
     .phase = HeldPhase::pairing},
    // The company may have granted the consent whose answer the app no longer reads: it is withdrawn.
    {.name = "desktop_consent on the company",
     .command = "desktop_consent",
     .webview = "desktop-consent",
     .holder = Holder::company,
     .phase = HeldPhase::consent,
     .stops = 1},
    {.name = "64 access_saved then the person's stop",
     .command = "access_saved",
     .count = 64,
     .stop_first = true,
     .stops = 1},
    {.name = "100 access_saved then the person's stop",
     .command = "access_saved",
     .count = 100,
     .stop_first = true,
     .stops = 1},
};

const HeldCommands* held_commands_named(std::string_view name) {
  for (const auto& held : kHeldCommands) {
    if (held.name == name) {
      return &held;
    }
  }
  return nullptr;
}

// A session bus that takes every connection and never answers, so each keyring call waits on it; it
// writes how many connections it holds to `count_file`.
class HeldBus {
 public:
  HeldBus(fs::path socket_path, fs::path count_file)
      : path_(std::move(socket_path)), count_file_(std::move(count_file)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = path_.string();
    if (listener_ < 0 || text.size() >= sizeof(address.sun_path)) {
      return;
    }
    text.copy(address.sun_path, text.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1024) != 0) {
      return;
    }
    thread_ = std::thread([this] { accept_until_stopped(); });
  }
  ~HeldBus() {
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
    for (int held : held_) {
      ::close(held);
    }
    if (listener_ >= 0) {
      ::close(listener_);
    }
  }
  HeldBus(const HeldBus&) = delete;
  HeldBus& operator=(const HeldBus&) = delete;

  bool listening() const { return thread_.joinable(); }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  void accept_until_stopped() {
    while (!stop_.load()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) {
        continue;
      }
      const int held = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (held < 0) {
        continue;
      }
      held_.push_back(held);
      const auto partial = count_file_.string() + ".part";
      std::ofstream(partial) << held_.size() << "\n";
      fs::rename(partial, count_file_);
    }
  }

  fs::path path_;
  fs::path count_file_;
  int listener_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t number_in(const fs::path& file) {
  std::size_t number = 0;
  std::ifstream(file) >> number;
  return number;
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

  // Leaves the file "ended" once all `count` commands sent from now on have ended, before the app's end
  // can go on without them.
  void count_ends(const fs::path& meeting, std::size_t count) {
    // The commands answered before go first: a command's end is counted once its thread lets go of it,
    // a little after its answer.
    application_->commands().settle(std::chrono::steady_clock::now() +
                                    velkor_test::scaled(std::chrono::seconds(30)));
    // Counted by ends alone: two commands ending together tell their ends in either order, so the one
    // told last may carry the count taken before the other's end ("1 left" though none is).
    auto ends = std::make_shared<std::atomic<std::size_t>>(0);
    application_->commands().on_end([file = meeting / "ended", ends, count](std::size_t) {
      if (ends->fetch_add(1) + 1 == count) {
        std::ofstream(file) << count << "\n";
      }
    });
  }

  // The app with the real company connection and system keyring: the commands of `held` are sent at
  // their phase and left waiting, then the person quits (after a stop on the consent page, or once the
  // parent says).
  void run_held(const fs::path& meeting, const HeldCommands& held) {
    start([](const shell::ServiceContext& context) { return shell::make_services(context); });
    ASSERT_NO_FATAL_FAILURE(open_consent_by_pairing_link(kConsole, kPageNonce));
    const auto presentation = consent_presentation();
    const support::json::Value consent_args{{"presentation", presentation},
                                            {"approved", true},
                                            {"mode", "standard"},
                                            {"durationSeconds", 3'600},
                                            {"duration", "hour"}};
    const auto send_held = [&] {
      support::json::Value args{{"address", kConsole}};
      if (held.phase == HeldPhase::pairing) {
        args = support::json::Value{{"presentation", presentation}};
      } else if (held.phase == HeldPhase::consent) {
        args = consent_args;
      }
      count_ends(meeting, held.count);
      for (std::size_t i = 0; i < held.count; ++i) {
        (void)app_->invoke(held.webview, std::string(held.command), args);
      }
    };
    if (held.phase == HeldPhase::pairing) {
      send_held();
    } else {
      const auto paired = call("desktop-consent", "desktop_pair_pending",
                               support::json::Value{{"presentation", presentation}});
      ASSERT_TRUE(paired.ok) << paired.value;
      if (held.phase == HeldPhase::consent) {
        send_held();
      } else {
        const auto consented = call("desktop-consent", "desktop_consent", consent_args);
        ASSERT_TRUE(consented.ok) << consented.value.dump();
        send_held();
        // Until every call waits on the keyring, or a while when they cannot all start at once.
        (void)velkor_test::eventually(
            [&] {
              app_->run_pending();
              return number_in(meeting / "bus-connections") >= held.count;
            },
            std::chrono::seconds(10));
      }
    }
    if (!held.after_poll) {
      ASSERT_NO_FATAL_FAILURE(quit(meeting));
    }
    if (held.stop_first) {
      (void)app_->invoke("desktop-consent", "desktop_stop",
                         support::json::Value{{"presentation", presentation}});
      ASSERT_NO_FATAL_FAILURE(quit(meeting));
    }
    ASSERT_TRUE(velkor_test::eventually(
        [&] {
          app_->run_pending();
          return fs::exists(meeting / "quit");
        },
        std::chrono::seconds(60)));
    ASSERT_NO_FATAL_FAILURE(quit(meeting));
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
  if (const char* held_name = std::getenv(kHeldVariable)) {
    const HeldCommands* held = held_commands_named(held_name);
    ASSERT_NE(held, nullptr) << held_name;
    run_held(meeting, *held);
    return;
  }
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
    app_gone_->store(true);
    server_.stop();
  }

  // The company's side: the pairing, the consent, then the given polls, each request started and
  // its authority fresh, and the answers to "completed" and "stop".
  void serve(std::vector<Reply> polls, Reply completed,
             Reply stopped = Reply::json(200, R"({"stopped":true})")) {
    Reply pair = Reply::json(200, body(to_json(desktop::testing::sample_pair())));
    Reply consent = Reply::json(200, body(to_json(consent_)));
    pair.delay = pair_delay_;
    consent.delay = consent_delay_;
    server_->add_route(relay_route("pair", {pair}));
    server_->add_route(relay_route("consent", {consent}));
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
  // `reply`, answered only once the app process has ended: an app that waited for it would never end.
  Reply once_the_app_ended(Reply reply) const {
    reply.held_until = [gone = app_gone_] { return gone->load(); };
    return reply;
  }

  // A hold that ran out before the app answered is told by run_app_until_it_ends; one the app's end
  // or the test's makes moot ends with it.
  void quit_during(std::string path, std::string_view also = {}) {
    server_->on_request([paths = std::vector<std::string>{std::move(path), std::string(also)},
                         meeting = meeting_.path(), gone = app_gone_,
                         ran_out = quit_hold_ran_out_](const auto& request) {
      if (std::ranges::find(paths, request.path) != paths.end() && !fs::exists(meeting / "quit")) {
        std::ofstream(meeting / "quit") << request.path << "\n";
        if (!velkor_test::eventually([&] { return fs::exists(meeting / "quitting") || gone->load(); })) {
          ran_out->store(true);
        }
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
                   {"DBUS_SESSION_BUS_ADDRESS",
                    bus_address_.value_or("unix:path=" + (runtime_dir_.path() / "no-bus").string())}};
    if (!held_.empty()) {
      command.env.emplace_back(kHeldVariable, held_);
    }
    command.stderr_mode = support::process::Stderr::inherit;
    command.stdout_fd = STDOUT_FILENO;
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
    auto ended = app_->wait_for(velkor_test::scaled(std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - quit;
    app_gone_->store(true);
    EXPECT_FALSE(quit_hold_ran_out_->load())
        << "the company held its request for the app's answer to the quit, which did not come in time";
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
  // Set once the app process has ended (or the wait for its end gave up): held answers go then.
  std::shared_ptr<std::atomic<bool>> app_gone_ = std::make_shared<std::atomic<bool>>(false);
  // Set when a request quit_during holds waited out its patience for the app's answer.
  std::shared_ptr<std::atomic<bool>> quit_hold_ran_out_ = std::make_shared<std::atomic<bool>>(false);
  // The stop path the app process takes; none when empty.
  std::string stop_path_;
  // The commands the app process leaves held at the quit; none when empty.
  std::string held_;
  // The session bus the app process's keyring calls go to; a missing one when none.
  std::optional<std::string> bus_address_;
  // How long the company takes to answer the pairing and the consent.
  std::chrono::milliseconds pair_delay_{0};
  std::chrono::milliseconds consent_delay_{0};
};

// The driver has clicked and the app is reporting it when the person quits: the company holds its
// answer to "completed" until quit_app has been answered, then sends it slowly. The app reads the
// answer to its end before the process goes.
TEST_F(QuitLoopback, AQuitWhileTheResultIsReportedEndsOnceTheCompanyHasAnswered) {
  const auto offer =
      desktop::testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  const Reply held_poll = once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"));
  Reply answer = Reply::json(200, R"({"accepted":true})");
  answer.mode = fake_company::BodyMode::paced;
  answer.chunk_size = 1;
  answer.chunk_delay = std::chrono::milliseconds(100);
  answer.delay = std::chrono::seconds(1);
  serve({Reply::json(200, body(to_json(desktop::Poll{offer, false}))), held_poll}, answer);
  quit_during("/hosted/desktop/completed");

  (void)run_app_until_it_ends();
  ASSERT_TRUE(velkor_test::eventually([&] { return !server_->paced_replies().empty(); }));
  const auto paced = server_->paced_replies().at(0);
  EXPECT_EQ(paced.path, "/hosted/desktop/completed");
  EXPECT_TRUE(paced.complete) << "the process ended before the company's answer was read";
  const auto reports = server_->requests_to("/hosted/desktop/completed");
  ASSERT_EQ(reports.size(), 1U);
  const auto report = support::json::parse(reports.at(0).body).value();
  EXPECT_EQ(report["request_id"], offer.id);
  EXPECT_EQ(report["success"], true) << reports.at(0).body;
}

// Nothing is being reported: the company holds a poll open until the app has ended, and the quit does
// not wait for it.
TEST_F(QuitLoopback, AQuitWithNoReportUnderWayEndsWithoutWaitingForTheCompany) {
  const Reply held_poll = once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"));
  serve({held_poll}, Reply::json(200, R"({"accepted":true})"));
  quit_during("/hosted/desktop/poll");

  (void)run_app_until_it_ends();
  EXPECT_TRUE(server_->requests_to("/hosted/desktop/completed").empty());
}

// The person stops and quits in the same main-thread turn, and the company answers "stop" only once the
// app has ended: the quit ends all the same, its wait cut by the stop's own time-out.
TEST_F(QuitLoopback, AQuitWaitsForAStopUnansweredNoLongerThanItsTimeOut) {
  const Reply held_poll = once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"));
  const Reply unanswered = once_the_app_ended(Reply::json(200, R"({"stopped":true})"));
  serve({held_poll}, Reply::json(200, R"({"accepted":true})"), unanswered);
  stop_path_ = "the consent page's stop";

  (void)run_app_until_it_ends();
  EXPECT_FALSE(server_->requests_to("/hosted/desktop/stop").empty()) << "the company never heard the stop";
}

class QuitStopLoopback : public QuitLoopback, public ::testing::WithParamInterface<StopPath> {};

// A stop the company must hear meets a quit: the person's stop and the quit in the same main-thread
// turn (the stop answered first, or only sent and its task not run before the quit has ended the event
// loop), or the bridge's own stop under way when the person quits. Each stop arrives once. The company
// holds each answer to "stop" until quit_app has been answered, then sends it slowly; the app reads
// every one to its end before the process goes.
TEST_P(QuitStopLoopback, TheCompanyHearsTheStopAndTheAppReadsItsAnswerBeforeItEnds) {
  const StopPath& path = GetParam();
  consent_ = desktop::testing::sample_consent(start_ms_ - 1'000, path.granted_ms);
  const Reply held_poll = once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"));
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

  (void)run_app_until_it_ends();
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
}

INSTANTIATE_TEST_SUITE_P(EveryStopPath, QuitStopLoopback, ::testing::ValuesIn(kStopPaths),
                         velkor_test::case_name(&StopPath::name));

}  // namespace
}  // namespace velkor_tarvo::testing

namespace velkor_tarvo::testing {
namespace {

// Every request the company may offer, one after another from the poll answered once the person has
// quit.
std::vector<Reply> every_offer_then_held(const desktop::Consent& consent, std::uint64_t now,
                                         const Reply& held_poll) {
  std::vector<Reply> polls;
  for (std::uint8_t index = 0;
       index <= static_cast<std::uint8_t>(ovro_driver_sdk::RelayTool::clipboard_write); ++index) {
    const auto tool = static_cast<ovro_driver_sdk::RelayTool>(index);
    char id[36];
    std::snprintf(id, sizeof(id), "dx-%032x", 0x70U + index);
    const desktop::Offer offer{id, std::string(ovro_driver_sdk::relay_tool_name(tool)), "{}",
                               desktop::testing::sample_authority(consent, now), now};
    polls.push_back(Reply::json(200, body(to_json(desktop::Poll{offer, false}))));
  }
  polls.push_back(held_poll);
  return polls;
}

class QuitHeldLoopback : public QuitLoopback, public ::testing::WithParamInterface<HeldCommands> {};

// The person quits while page commands wait on the keyring or the company. Each command ends on its
// stop; nothing new starts once the person has quit (the company's offers made after the quit are
// neither started nor completed, nor is a bridge started for a consent answered after it); and the
// stops the company must hear reach it, however many commands hang. The quit's time is printed for
// the record only.
TEST_P(QuitHeldLoopback, TheCommandsEndOnTheirStopAndNothingNewStarts) {
  const HeldCommands& held = GetParam();
  std::optional<HeldBus> bus;
  if (held.holder == Holder::keyring) {
    bus.emplace(runtime_dir_.path() / "held-bus", meeting_.path() / "bus-connections");
    ASSERT_TRUE(bus->listening());
    bus_address_ = bus->address();
  } else if (held.phase == HeldPhase::pairing) {
    pair_delay_ = std::chrono::seconds(60);
  } else {
    consent_delay_ = std::chrono::seconds(60);
  }
  Reply stopped = Reply::json(200, R"({"stopped":true})");
  if (held.stop_first) {
    const Reply held_poll = once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"));
    serve({held_poll}, Reply::json(200, R"({"accepted":true})"), stopped);
  } else {
    serve(every_offer_then_held(consent_, start_ms_ + 1,
                                once_the_app_ended(Reply::json(200, R"({"request":null,"stopped":false})"))),
          Reply::json(200, R"({"accepted":true})"), stopped);
    switch (held.phase) {
      case HeldPhase::pairing:
        quit_during("/hosted/desktop/pair");
        break;
      case HeldPhase::consent:
        quit_during("/hosted/desktop/consent");
        break;
      case HeldPhase::running:
        quit_during("/hosted/desktop/poll");
        break;
    }
  }
  held_ = held.name;

  const auto took = run_app_until_it_ends();
  std::printf("quit with %s held: %.2f s\n", std::string(held.name).c_str(),
              std::chrono::duration<double>(took).count());
  EXPECT_TRUE(fs::exists(meeting_.path() / "ended")) << "a command did not end on its stop";
  EXPECT_TRUE(server_->requests_to("/hosted/desktop/started").empty()) << "a request started after the quit";
  EXPECT_TRUE(server_->requests_to("/hosted/desktop/completed").empty())
      << "a request completed after the quit";
  const auto stops = server_->requests_to("/hosted/desktop/stop");
  EXPECT_EQ(stops.size(), held.stops);
  for (const auto& stop : stops) {
    EXPECT_EQ(support::json::parse(stop.body).value()["session_id"], consent_.session) << stop.body;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryHeldCommand, QuitHeldLoopback, ::testing::ValuesIn(kHeldCommands),
                         velkor_test::case_name(&HeldCommands::name));

}  // namespace
}  // namespace velkor_tarvo::testing
