// Closing and releasing sessions, and cancelling dropped remote requests, when memory or threads run
// out: the process survives, a close that could not go out says so and can be tried again, and the far
// side (a carrier, a worker on its pipes, a service on its socket) still hears of it wherever it can.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>

#include "case_name.hpp"
#include "eventually.hpp"
#include "failing_allocation.hpp"
#include "fake_daemon.hpp"
#include "ovro_driver_sdk/private_worker.hpp"
#include "ovro_driver_sdk/remote_daemon.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "refuse_new_threads.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk {
namespace {

using namespace std::chrono_literals;
using support::runtime::Task;

constexpr auto kPatience = 60s;
// A sweep stops at its first run that no failure reached; far fewer allocations than this are made.
constexpr std::size_t kMostAllocations = 2'000;

template <class R>
Task<R> finished(R value) {
  auto state = std::make_shared<support::runtime::detail::TaskState<R>>();
  state->finish(std::move(value));
  return Task<R>(std::move(state));
}

// A carrier whose far side only counts: its close and cancel allocate nothing, so a failure asked of
// the releasing thread never lands in the far side's own bookkeeping. Every send fails, which releases
// the request's cancel guard armed.
class CountingCarrier final : public RemoteCarrier {
 public:
  CountingCarrier() {
    sent_.reserve(kMostAllocations);
    cancels_.reserve(kMostAllocations);
  }

  RemotePending<CarrierCapabilities> capabilities() override {
    return finished<std::expected<CarrierCapabilities, std::string>>(CarrierCapabilities{1, 1, true});
  }
  RemotePending<RemoteReply> send(const RemoteEnvelope& envelope) override {
    auto failed = finished<std::expected<RemoteReply, std::string>>(std::unexpected("link down"));
    std::lock_guard lock(mutex_);
    sent_.push_back(envelope.request_id);
    return failed;
  }
  Task<void> close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
    return {};
  }
  Task<void> cancel(std::string request_id) override {
    std::lock_guard lock(mutex_);
    cancels_.push_back(std::move(request_id));
    return {};
  }

  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  std::vector<std::string> cancels_;
  int closes_ = 0;
};

std::shared_ptr<DriverSession> remote_session(const std::shared_ptr<CountingCarrier>& carrier) {
  auto channel = std::make_shared<RemoteSessionChannel>();
  channel->carrier = carrier;
  return std::make_shared<DriverSession>(DriverSession::Remote{std::move(channel)});
}

// A worker played by a shell script: it logs each request line and answers it as completed.
struct LoggingWorker {
  std::string log;
  std::shared_ptr<PrivateWorker> worker;

  int count(std::string_view text) const {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    const std::string lines = all.str();
    int found = 0;
    for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
      ++found;
    }
    return found;
  }
};

LoggingWorker logging_worker(const velkor_test::TempDir& dir, std::size_t n) {
  LoggingWorker started{(dir.path() / ("requests-" + std::to_string(n))).string(), nullptr};
  const std::string answer =
      R"({"protocol_version":1,"request_id":18446744073709551615,"generation":"g1","ok":true,)"
      R"("completion":"completed","result":null})";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return started;
  }
  support::process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "while read -r l; do printf '%s\\n' \"$l\" >> '" + started.log +
                            "'; printf '%s\\n' '" + answer + "'; done"};
  command.env = {{"PATH", "/usr/bin:/bin"}};
  command.stdout_fd = fds[1];
  auto child = support::process::spawn(command);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return started;
  }
  started.worker = std::make_shared<PrivateWorker>(
      std::move(*child), support::files::UniqueFd(fds[0]), "g1",
      PrivateWorkerOptions{.first_request_id = std::numeric_limits<std::uint64_t>::max()});
  return started;
}

constexpr std::string_view kWorkerClose = R"("operation":"close_session","session_handle":"s-1")";

// Runs `call` with the `n`th allocation on this thread failing; answers what it answered and whether
// that allocation was reached.
template <class Call>
auto with_allocation_failing(std::size_t n, Call call) {
  testing::fail_allocation_on_this_thread(n);
  auto answer = call();
  const bool failed = testing::allocation_failed_on_this_thread();
  testing::fail_allocation_on_this_thread(0);
  return std::pair{std::move(answer), failed};
}

// A sweep that would end the process on a fault runs in a child, which reports its faults on stderr
// and by its exit code: a terminate ends only the child, and the row fails.
template <class Sweep>
void in_child(Sweep sweep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    const auto fault = [&](std::size_t n, const char* what) {
      std::fprintf(stderr, "allocation %zu: %s\n", n, what);
      ++faults;
    };
    sweep(fault);
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

using Fault = std::function<void(std::size_t, const char*)>;

// close() of a session, each allocation it makes failing in turn: it either went out, or says it did
// not and leaves the session open; a second close then sends it. The far side hears it exactly once.
template <class Make, class Heard>
void sweep_close(Make make, Heard heard) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    SCOPED_TRACE(n);
    auto made = make(n);
    auto& session = made.first;
    const auto& far_side = made.second;
    ASSERT_TRUE(session);
    const auto [closed, failed] = with_allocation_failing(n, [&] { return session->close(); });
    if (!closed) {
      EXPECT_EQ(closed.error(), SessionCloseError::no_memory);
      EXPECT_FALSE(session->closed());
      EXPECT_EQ(heard(far_side), 0);
      EXPECT_TRUE(session->close().has_value());
    }
    EXPECT_TRUE(session->closed());
    EXPECT_TRUE(velkor_test::eventually([&] { return heard(far_side) >= 1; }, kPatience, 5ms));
    EXPECT_EQ(heard(far_side), 1);
    if (!failed) {
      EXPECT_TRUE(closed.has_value());
      return;
    }
  }
  ADD_FAILURE() << "the close never ran to its end";
}

void close_remote(Fault) {
  sweep_close(
      [](std::size_t) {
        auto carrier = std::make_shared<CountingCarrier>();
        return std::pair{remote_session(carrier), carrier};
      },
      [](const std::shared_ptr<CountingCarrier>& carrier) { return carrier->closes(); });
}

void close_worker(Fault) {
  velkor_test::TempDir dir("close-worker");
  sweep_close(
      [&](std::size_t n) {
        auto started = logging_worker(dir, n);
        auto session = started.worker == nullptr
                           ? nullptr
                           : std::make_shared<DriverSession>(DriverSession::Worker{"s-1", started.worker});
        return std::pair{std::move(session), std::move(started)};
      },
      [](const LoggingWorker& far_side) { return far_side.count(kWorkerClose); });
}

void close_trusted(Fault) {
  struct Service {
    std::shared_ptr<testing::FakeDaemon> daemon;
  };
  sweep_close(
      [](std::size_t) {
        auto daemon = std::make_shared<testing::FakeDaemon>([](const std::string& line) {
          if (line.find("\"metadata\"") != std::string::npos) {
            return std::optional<std::string>(std::string(R"({"ok":true,"result":)") +
                                              testing::kMetadataResult + "}\n");
          }
          return std::optional<std::string>(R"({"ok":true,"result":{"resume_credential":"c1"}})"
                                            "\n");
        });
        auto bound = bind_service_session(daemon->path(), TrustedSessionOptions{.public_session = "relay"},
                                          DaemonClientKind::unknown);
        auto session =
            bound ? std::make_shared<DriverSession>(DriverSession::TrustedService{*bound}) : nullptr;
        return std::pair{std::move(session), Service{std::move(daemon)}};
      },
      [](const Service& far_side) {
        const auto requests = far_side.daemon->requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const std::string& line) {
          return line.find("\"trusted_session_end\"") != std::string::npos;
        }));
      });
}

// The last reference of a session nobody closed, released with each allocation failing in turn.
void release_remote(Fault fault) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    auto carrier = std::make_shared<CountingCarrier>();
    auto session = remote_session(carrier);
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      session.reset();
      return 0;
    });
    if (!velkor_test::eventually([&] { return carrier->closes() == 1; }, kPatience, 5ms)) {
      fault(n, "the carrier heard no close");
    }
    if (!failed) {
      return;
    }
  }
  fault(kMostAllocations, "the release never ran to its end");
}

void release_worker(Fault fault) {
  velkor_test::TempDir dir("release-worker");
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    auto started = logging_worker(dir, n);
    if (started.worker == nullptr) {
      fault(n, "no worker");
      return;
    }
    auto session = std::make_shared<DriverSession>(DriverSession::Worker{"s-1", std::move(started.worker)});
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      session.reset();
      return 0;
    });
    if (!velkor_test::eventually([&] { return started.count(kWorkerClose) == 1; }, kPatience, 5ms)) {
      fault(n, "the worker heard no close");
    }
    if (!failed) {
      return;
    }
  }
  fault(kMostAllocations, "the release never ran to its end");
}

// Every id that went out is among the cancellations, and none is cancelled twice; an id whose send
// failed before the envelope was taken is cancelled too, as its guard was armed.
bool each_cancelled_once(const std::vector<std::string>& sent, std::vector<std::string> cancels) {
  std::sort(cancels.begin(), cancels.end());
  if (std::adjacent_find(cancels.begin(), cancels.end()) != cancels.end()) {
    return false;
  }
  return std::ranges::all_of(
      sent, [&](const std::string& id) { return std::binary_search(cancels.begin(), cancels.end(), id); });
}

// A request whose send fails, each allocation on the requesting thread failing in turn: whatever the
// request answers, every envelope that went out is cancelled, once, on the runtime or off it.
void sweep_cancel(Fault fault, bool on_runtime) {
  support::runtime::Runtime runtime;
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    auto carrier = std::make_shared<CountingCarrier>();
    const RemoteRequestOptions options{.runtime = on_runtime ? &runtime : nullptr};
    const auto [answered, failed] = with_allocation_failing(n, [&] {
      try {
        return remote_request(carrier, "call", "click", support::json::Value::object(), {}, options)
            .has_value();
      } catch (const std::bad_alloc&) {
        // The request itself may fail for want of memory; its guard still goes.
        return false;
      }
    });
    if (answered) {
      fault(n, "a failed send was answered");
    }
    const auto sent = carrier->sent();
    if (!velkor_test::eventually([&] { return each_cancelled_once(sent, carrier->cancels()); }, kPatience,
                                 5ms)) {
      fault(n, "an envelope that went out was not cancelled once");
    }
    if (!failed) {
      if (sent.size() != 1) {
        fault(n, "the request sent no envelope");
      }
      return;
    }
  }
  fault(kMostAllocations, "the request never ran to its end");
}

void cancel_on_runtime(Fault fault) {
  sweep_cancel(fault, true);
}

void cancel_off_runtime(Fault fault) {
  sweep_cancel(fault, false);
}

// The last reference to a trusted-service endpoint tells the service the client is gone ("session_end")
// whenever memory allows; no failure leaves the release.
void release_endpoint(Fault fault) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    testing::FakeDaemon daemon(
        [](const std::string&) { return std::optional<std::string>("{\"ok\":true}\n"); });
    auto endpoint = std::make_shared<TrustedServiceEndpoint>(daemon.path(), "sdk-client", std::nullopt);
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      endpoint.reset();
      return 0;
    });
    if (!failed) {
      if (daemon.requests().size() != 1 ||
          daemon.requests()[0].find("\"session_end\"") == std::string::npos) {
        fault(n, "the service did not hear the session end");
      }
      return;
    }
  }
  fault(kMostAllocations, "the release never ran to its end");
}

// A child process let go while it runs is killed and reaped: by the reaper thread, or in place when
// that cannot be had. No failure leaves the release, and no child is left a zombie.
bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::optional<support::process::Child> sleeper() {
  support::process::Command command;
  command.program = "/bin/sleep";
  command.args = {"1000"};
  auto child = support::process::spawn(command);
  return child ? std::optional(std::move(*child)) : std::nullopt;
}

void release_child(Fault fault) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    auto child = sleeper();
    if (!child) {
      fault(n, "the child did not start");
      return;
    }
    const pid_t pid = child->pid();
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      child.reset();
      return 0;
    });
    if (!velkor_test::eventually([&] { return gone(pid); }, kPatience, 5ms)) {
      fault(n, "the child was not reaped");
    }
    if (!failed) {
      return;
    }
  }
  fault(kMostAllocations, "the release never ran to its end");
}

struct ReleaseCase {
  std::string name;
  void (*sweep)(Fault);
  // Whether a fault would end the process, so the sweep runs in a child.
  bool may_end_the_process;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionReleaseAllocation : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(SessionReleaseAllocation, EachFailingAllocationLeavesTheProcessAndTheFarSideHearsTheClose) {
  if (!testing::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this build does not export the symbols that keep a failure out of a destructor";
  }
  const ReleaseCase& c = GetParam();
  if (c.may_end_the_process) {
    in_child([&](const Fault& fault) { c.sweep(fault); });
  } else {
    c.sweep([](std::size_t n, const char* what) { ADD_FAILURE() << "allocation " << n << ": " << what; });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionReleaseAllocation,
    ::testing::Values(ReleaseCase{"close of a remote session", close_remote, false},
                      ReleaseCase{"close of a worker session", close_worker, false},
                      ReleaseCase{"close of a trusted service session", close_trusted, false},
                      ReleaseCase{"release of a remote session", release_remote, true},
                      ReleaseCase{"release of a worker session", release_worker, true},
                      ReleaseCase{"cancel of a dropped request on the runtime", cancel_on_runtime, true},
                      ReleaseCase{"cancel of a dropped request off any runtime", cancel_off_runtime, true},
                      ReleaseCase{"release of a trusted service endpoint", release_endpoint, true},
                      ReleaseCase{"release of a child process", release_child, true}),
    velkor_test::case_name(&ReleaseCase::name));

// With no thread to be had, each background close or cancel runs on the thread that let it go, and
// the far side hears it all the same.
struct NoThreadCase {
  std::string name;
  // Sets the far side up, refuses every new thread, lets the close or cancel go and answers whether
  // the far side heard it.
  bool (*heard)();
};

void PrintTo(const NoThreadCase& c, std::ostream* os) {
  *os << c.name;
}

bool refused() {
  return velkor_test::refuse_new_threads();
}

bool remote_close_heard() {
  auto carrier = std::make_shared<CountingCarrier>();
  auto session = remote_session(carrier);
  return refused() && session->close().has_value() &&
         velkor_test::eventually([&] { return carrier->closes() == 1; }, kPatience, 5ms);
}

bool remote_release_heard() {
  auto carrier = std::make_shared<CountingCarrier>();
  auto session = remote_session(carrier);
  if (!refused()) {
    return false;
  }
  session.reset();
  return velkor_test::eventually([&] { return carrier->closes() == 1; }, kPatience, 5ms);
}

bool worker_release_heard() {
  velkor_test::TempDir dir("no-thread");
  auto started = logging_worker(dir, 0);
  if (started.worker == nullptr) {
    return false;
  }
  auto session = std::make_shared<DriverSession>(DriverSession::Worker{"s-1", std::move(started.worker)});
  if (!refused()) {
    return false;
  }
  session.reset();
  return velkor_test::eventually([&] { return started.count(kWorkerClose) == 1; }, kPatience, 5ms);
}

bool cancel_heard(support::runtime::Runtime* runtime) {
  auto carrier = std::make_shared<CountingCarrier>();
  if (!refused()) {
    return false;
  }
  auto answered = remote_request(carrier, "call", "click", support::json::Value::object(), {},
                                 RemoteRequestOptions{.runtime = runtime});
  return !answered && carrier->sent().size() == 1 &&
         velkor_test::eventually([&] { return each_cancelled_once(carrier->sent(), carrier->cancels()); },
                                 kPatience, 5ms);
}

bool cancel_on_runtime_heard() {
  support::runtime::Runtime runtime;
  return cancel_heard(&runtime);
}

bool cancel_off_runtime_heard() {
  return cancel_heard(nullptr);
}

bool child_release_reaped() {
  auto child = sleeper();
  if (!child || !refused()) {
    return false;
  }
  const pid_t pid = child->pid();
  child.reset();
  return velkor_test::eventually([&] { return gone(pid); }, kPatience, 5ms);
}

class NoThreadForTheClose : public ::testing::TestWithParam<NoThreadCase> {};

TEST_P(NoThreadForTheClose, TheFarSideHearsItFromTheReleasingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto heard = GetParam().heard;
  const auto child = [heard] {
    ::alarm(300);  // a hang ends the child instead of the test run
    std::_Exit(heard() ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NoThreadForTheClose,
                         ::testing::Values(NoThreadCase{"close of a remote session", remote_close_heard},
                                           NoThreadCase{"release of a remote session", remote_release_heard},
                                           NoThreadCase{"release of a worker session", worker_release_heard},
                                           NoThreadCase{"cancel on a runtime", cancel_on_runtime_heard},
                                           NoThreadCase{"cancel off any runtime", cancel_off_runtime_heard},
                                           NoThreadCase{"release of a child process", child_release_reaped}),
                         velkor_test::case_name(&NoThreadCase::name));

}  // namespace
}  // namespace ovro_driver_sdk
