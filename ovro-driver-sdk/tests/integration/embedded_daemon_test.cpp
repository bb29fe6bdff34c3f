#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <regex>

#include "daemon_fixture.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "scoped_env.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

using namespace ovro_driver_sdk;
using namespace ovro_driver_sdk::testing;
using namespace std::chrono_literals;

bool slot_empty(EmbeddedDaemon& daemon) {
  std::lock_guard lock(daemon.lifecycle.mutex);
  return std::holds_alternative<std::monostate>(daemon.lifecycle.state);
}

// A manual clock that counts how often its time is read: a deadline wait reads it every round.
class CountedClock final : public support::runtime::Clock {
 public:
  std::chrono::steady_clock::time_point now_monotonic() const override {
    reads_.fetch_add(1);
    return base_.now_monotonic();
  }
  std::chrono::system_clock::time_point now_wall() const override { return base_.now_wall(); }
  bool sleep_for(std::stop_token token, std::chrono::nanoseconds d) override {
    return base_.sleep_for(token, d);
  }
  void advance(std::chrono::nanoseconds d) { base_.advance(d); }
  std::size_t reads() const { return reads_.load(); }

 private:
  support::runtime::ManualClock base_;
  mutable std::atomic<std::size_t> reads_{0};
};

class EmbeddedDaemonLaunch : public ::testing::Test {
 protected:
  support::runtime::Runtime runtime;
  DaemonFixture fixture;
  SealedDriverImage image = DaemonFixture::image();
};

TEST_F(EmbeddedDaemonLaunch, RunsTheVerifiedDriverWithItsArgumentsAndOnlyAllowListedEnvironment) {
  velkor_test::ScopedEnv env("VELKOR_TEST_SECRET", "do-not-pass");
  env.set("LANG", "C.UTF-8");
  auto daemon = fixture.daemon();
  auto info = start_embedded_daemon(runtime, daemon, image);
  ASSERT_TRUE(info) << info.error().describe();

  const pid_t pid = static_cast<pid_t>(info->pid);
  EXPECT_EQ(
      proc_entries(pid, "cmdline"),
      (std::vector<std::string>{daemon->binary_path, "serve", "--embedded", "--parent-liveness-stdio",
                                "--no-permissions-gate", "--socket", fixture.socket(), "--host-bundle-id",
                                "dev.velkor.tarvo", "--permission-mode", "standard"}));
  bool host_pid = false;
  bool lang = false;
  for (const auto& entry : proc_entries(pid, "environ")) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(is_passthrough_env_name(name) || is_driver_env_name(name) || is_sanitizer_env_name(name) ||
                name == kEmbeddedHostPidVariable)
        << entry;
    host_pid = host_pid || entry == std::string(kEmbeddedHostPidVariable) + "=" + std::to_string(::getpid());
    lang = lang || entry == "LANG=C.UTF-8";
  }
  EXPECT_TRUE(host_pid);
  EXPECT_TRUE(lang);
  // What runs is the sealed copy, not the file on disk.
  EXPECT_TRUE(
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string().starts_with("/memfd:"));

  EXPECT_EQ(info->socket_path, fixture.socket());
  EXPECT_EQ(info->launch_id.size(), 36u);
  EXPECT_EQ(info->driver_version, "0.34.0");
  EXPECT_EQ(info->contract_version, "0.8.0");
  EXPECT_EQ(info->mcp_protocol_version, "2025-06-18");
  EXPECT_EQ(info->mcp_command.program, daemon->binary_path);
  EXPECT_EQ(info->mcp_command.args,
            (std::vector<std::string>{"mcp", "--embedded", "--socket", fixture.socket(), "--host-bundle-id",
                                      "dev.velkor.tarvo"}));

  // A launch while it runs reuses it.
  auto again = start_embedded_daemon(runtime, daemon, image);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->launch_id, info->launch_id);

  auto stopped = stop_embedded_daemon(daemon);
  ASSERT_TRUE(stopped) << stopped.error().describe();
  ASSERT_TRUE(stopped->status);
  EXPECT_EQ(stopped->status->code, 0);
  EXPECT_FALSE(stopped->forced);
  EXPECT_EQ(fixture.count("stdin_closed"), 1);
  EXPECT_TRUE(slot_empty(*daemon));
  EXPECT_TRUE(processes_for(fixture.socket()).empty());

  auto idle = stop_embedded_daemon(daemon);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->status);
}

TEST_F(EmbeddedDaemonLaunch, TheVerifiedDriverRunsAfterTheFileOnDiskIsRewritten) {
  const auto desktop = fixture.dir().path() / "res/desktop";
  std::filesystem::create_directories(desktop);
  for (const char* name : {"ovro-driver", "ovro-driver.minisig"}) {
    std::filesystem::copy_file(kResourceFolder / "desktop" / name, desktop / name);
  }
  auto helper = locate_verified_driver_helper(fixture.dir().path() / "res");
  ASSERT_TRUE(helper);
  auto sealed = seal_driver_image(helper->file.get());
  ASSERT_TRUE(sealed) << sealed.error();

  // Rewritten in place: the kept descriptor now reads the new bytes.
  std::ofstream(desktop / "ovro-driver", std::ios::trunc) << "#!/bin/sh\nexit 3\n";
  auto resealed = seal_driver_image(helper->file.get());
  ASSERT_FALSE(resealed);
  EXPECT_EQ(resealed.error(), "driver executable is shorter than its pinned size");

  auto daemon = fixture.daemon(desktop / "ovro-driver");
  auto info = start_embedded_daemon(runtime, daemon, *sealed);
  ASSERT_TRUE(info) << info.error().describe();
  EXPECT_EQ(proc_entries(static_cast<pid_t>(info->pid), "cmdline").at(0), (desktop / "ovro-driver").string());
  EXPECT_TRUE(stop_embedded_daemon(daemon));
}

TEST_F(EmbeddedDaemonLaunch, ADaemonThatIgnoresEndOfInputIsKilledAtTheShutdownTimeout) {
  fixture.set_scenario("ignore_stdin");
  auto daemon = fixture.daemon();
  ASSERT_TRUE(start_embedded_daemon(runtime, daemon, image));
  CountedClock clock;
  daemon->clock = &clock;

  auto stopping = std::async(std::launch::async, [&] { return stop_embedded_daemon(daemon); });
  ASSERT_TRUE(eventually([&] { return fixture.count("stdin_closed") == 1; }));
  // Its deadline read again twice after the input closed: the stop has waited rounds and still waits.
  const auto reads = clock.reads();
  EXPECT_TRUE(eventually([&] { return clock.reads() >= reads + 2; }))
      << "the stop no longer looks at its deadline";
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);
  clock.advance(2000ms);
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped) << stopped.error().describe();
  EXPECT_TRUE(stopped->forced);
  ASSERT_TRUE(stopped->status);
  EXPECT_EQ(stopped->status->signal, SIGKILL);
  EXPECT_TRUE(slot_empty(*daemon));
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST_F(EmbeddedDaemonLaunch, ADaemonThatExitsOnEndOfInputStopsWithoutTheClockMoving) {
  auto daemon = fixture.daemon();
  ASSERT_TRUE(start_embedded_daemon(runtime, daemon, image));
  support::runtime::ManualClock clock;
  daemon->clock = &clock;
  auto stopped = stop_embedded_daemon(daemon);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->forced);
  EXPECT_EQ(stopped->status->code, 0);
}

TEST_F(EmbeddedDaemonLaunch, ARefusedDaemonLeavesNoProcessAndAnEmptySlot) {
  struct Case {
    const char* scenario;
    EmbeddedDaemonErrorKind kind;
    const char* message;  // a regular expression
    std::int64_t number;
  };
  const Case cases[] = {
      {"exit_early", EmbeddedDaemonErrorKind::exited, "", 2},
      // Listening, but the metadata request hangs past its 500 ms.
      {"never_answer", EmbeddedDaemonErrorKind::startup_timeout, "", 10'000},
      {"wrong_pid", EmbeddedDaemonErrorKind::incompatible,
       R"(endpoint pid (\d+) does not match spawned pid \d+)", 0},
      {"wrong_versions", EmbeddedDaemonErrorKind::incompatible,
       "contract version 0\\.7\\.0 does not match SDK 0\\.8\\.0", 0},
  };
  for (const auto& c : cases) {
    fixture.set_scenario(c.scenario);
    auto daemon = fixture.daemon();
    auto info = start_embedded_daemon(runtime, daemon, image);
    ASSERT_FALSE(info) << c.scenario;
    EXPECT_EQ(info.error().kind, c.kind) << c.scenario << ": " << info.error().describe();
    EXPECT_TRUE(std::regex_match(info.error().message, std::regex(c.message))) << info.error().message;
    EXPECT_EQ(info.error().number, c.number) << c.scenario;
    EXPECT_TRUE(slot_empty(*daemon)) << c.scenario;
    EXPECT_TRUE(processes_for(fixture.socket()).empty()) << c.scenario;
  }
}

TEST_F(EmbeddedDaemonLaunch, ADaemonThatNeverListensTimesOutOnTheInjectedClock) {
  fixture.set_scenario("no_listen");
  auto daemon = fixture.daemon();
  support::runtime::ManualClock clock;
  daemon->clock = &clock;
  auto launch = std::async(std::launch::async, [&] { return start_embedded_daemon(runtime, daemon, image); });
  ASSERT_TRUE(eventually([&] {
    clock.advance(100ms);
    return launch.wait_for(1ms) == std::future_status::ready;
  }));
  auto info = launch.get();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, EmbeddedDaemonErrorKind::startup_timeout);
  EXPECT_EQ(info.error().number, 10'000);
  EXPECT_TRUE(slot_empty(*daemon));
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST_F(EmbeddedDaemonLaunch, AMetadataRequestWaitingForAPoolThreadGetsItsWholeWait) {
  // The blocking pool's one thread is busy, so the metadata request waits in its queue while the
  // injected clock passes its 500 ms; only the time it then runs counts against them.
  support::runtime::Runtime busy({.max_blocking = 1});
  std::promise<void> release;
  std::atomic<bool> occupied{false};
  auto blocker = busy.spawn_blocking([&occupied, gate = release.get_future()] {
    occupied = true;
    gate.wait();
  });
  ASSERT_TRUE(eventually([&] { return occupied.load(); }));
  auto daemon = fixture.daemon();
  support::runtime::ManualClock clock;
  daemon->clock = &clock;
  auto launch = std::async(std::launch::async, [&] { return start_embedded_daemon(busy, daemon, image); });
  // A failed check below still frees the pool, so the launch can end before its future is dropped.
  struct Opener {
    std::promise<void>& gate;
    bool opened = false;
    void open() { std::exchange(opened, true) ? void() : gate.set_value(); }
    ~Opener() { open(); }
  } opener{release};
  // A readiness pause passes only once the daemon listens and the launch sleeps in it, so the start-up
  // allowance is never spent on the child's own start however slow that is.
  auto launched = [&] {
    if (clock.sleepers() > 0 && daemon_pipe_listening(fixture.socket())) {
      clock.advance(50ms);
    }
    return launch.wait_for(0ms) == std::future_status::ready;
  };
  ASSERT_TRUE(eventually([&] {
    launched();
    return clock.sleepers() == 0 && daemon_pipe_listening(fixture.socket());
  }));
  // The request now waits for the thread while more than its 500 ms pass.
  clock.advance(600ms);
  opener.open();
  const bool ended = eventually(launched);
  if (!ended) {
    clock.advance(10s);
  }
  ASSERT_TRUE(ended);
  auto info = launch.get();
  ASSERT_TRUE(info) << info.error().describe();
  EXPECT_GT(info->pid, 0U);
  ASSERT_TRUE(blocker.get());
}

TEST_F(EmbeddedDaemonLaunch, ABusyPipeStartsNothing) {
  auto listener = support::socket::Listener::bind(fixture.socket(), 0600);
  ASSERT_TRUE(listener);
  auto daemon = fixture.daemon();
  auto info = start_embedded_daemon(runtime, daemon, image);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, EmbeddedDaemonErrorKind::endpoint_busy);
  EXPECT_EQ(info.error().subject, fixture.socket());
  EXPECT_EQ(info.error().message, "a named-pipe server is already listening");
  EXPECT_TRUE(fixture.log().empty());
  EXPECT_TRUE(slot_empty(*daemon));
}

TEST_F(EmbeddedDaemonLaunch, ConcurrentStartsShareOneLaunch) {
  auto daemon = fixture.daemon();
  auto start = [&] { return start_embedded_daemon(runtime, daemon, image); };
  auto first = std::async(std::launch::async, start);
  auto second = std::async(std::launch::async, start);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->launch_id, b->launch_id);
  EXPECT_EQ(a->pid, b->pid);
  EXPECT_EQ(processes_for(fixture.socket()).size(), 1u);
  EXPECT_TRUE(stop_embedded_daemon(daemon));
}

TEST_F(EmbeddedDaemonLaunch, AStopDuringTheLaunchCancelsItAndWaitsForIt) {
  fixture.set_scenario("no_listen");
  auto daemon = fixture.daemon();
  auto launch = std::async(std::launch::async, [&] { return start_embedded_daemon(runtime, daemon, image); });
  ASSERT_TRUE(eventually([&] { return !processes_for(fixture.socket()).empty(); }));
  auto stopped = stop_embedded_daemon(daemon);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->status);
  // The launch has given up by now; its thread may still be on its way out of the call.
  ASSERT_EQ(velkor_test::wait_ready(launch, velkor_test::kPatience), std::future_status::ready);
  auto info = launch.get();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, EmbeddedDaemonErrorKind::cancelled);
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST_F(EmbeddedDaemonLaunch, ADaemonThatDiedIsNoticedByTheNextLaunch) {
  auto daemon = fixture.daemon();
  auto first = start_embedded_daemon(runtime, daemon, image);
  ASSERT_TRUE(first);
  const auto pid = static_cast<pid_t>(first->pid);
  ::kill(pid, SIGKILL);
  // Dead but not yet collected: the next launch is the one that notices.
  ASSERT_TRUE(wait_gone(pid));
  auto second = start_embedded_daemon(runtime, daemon, image);
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_NE(second->launch_id, first->launch_id);
  EXPECT_TRUE(stop_embedded_daemon(daemon));
}

TEST_F(EmbeddedDaemonLaunch, ReleasingTheLastReferenceKillsARunningDaemon) {
  fixture.set_scenario("ignore_stdin");
  auto daemon = fixture.daemon();
  auto info = start_embedded_daemon(runtime, daemon, image);
  ASSERT_TRUE(info);
  daemon.reset();
  EXPECT_TRUE(wait_gone(static_cast<pid_t>(info->pid)));
}

// Not a test of its own: the process that EmbeddedDaemonLaunch.KillingTheAppEndsTheDaemonThroughItsInput
// starts, plays the app and is killed.
TEST(ChildProcess, ServesADaemonUntilKilled) {
  const char* socket = std::getenv("OVRO_TEST_HOST_SOCKET");
  if (socket == nullptr) {
    GTEST_SKIP() << "runs only as the app process of another test";
  }
  support::runtime::Runtime runtime;
  EmbeddedDaemonOptions options;
  options.binary_path = DaemonFixture::default_binary().string();
  options.host_bundle_id = "dev.velkor.tarvo";
  options.socket_path = socket;
  auto daemon = validate_embedded_options(std::move(options));
  ASSERT_TRUE(daemon);
  auto info = start_embedded_daemon(runtime, *daemon, DaemonFixture::image());
  ASSERT_TRUE(info);
  std::ofstream(std::string(socket) + ".pid") << info->pid << "\n";
  std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(EmbeddedDaemonLaunch, KillingTheAppEndsTheDaemonThroughItsInput) {
  support::process::Command command;
  command.program = std::filesystem::read_symlink("/proc/self/exe");
  command.args = {"--gtest_filter=ChildProcess.ServesADaemonUntilKilled"};
  command.env = {{"OVRO_TEST_HOST_SOCKET", fixture.socket()}, {"PATH", "/usr/bin:/bin"}};
  auto host = support::process::spawn(command);
  ASSERT_TRUE(host);
  pid_t daemon_pid = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(fixture.socket() + ".pid") >> daemon_pid;
    return daemon_pid > 0;
  }));
  ASSERT_TRUE(host->kill());
  ASSERT_TRUE(host->wait());
  EXPECT_TRUE(wait_gone(daemon_pid));
  EXPECT_EQ(fixture.count("stdin_closed"), 1);
}

}  // namespace
