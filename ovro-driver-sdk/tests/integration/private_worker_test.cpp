#include "ovro_driver_sdk/private_worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/runtime.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

// A worker played by a shell script; its replies are fixed lines, since the ids and generation are known.
struct StartedWorker {
  support::process::Child child;
  support::files::UniqueFd stdout_fd;
};

StartedWorker spawn_script(const std::string& script) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  support::process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.env = {{"PATH", "/usr/bin:/bin"}};
  command.stdout_fd = fds[1];
  auto child = support::process::spawn(command);
  ::close(fds[1]);
  EXPECT_TRUE(child.has_value());
  return {std::move(*child), support::files::UniqueFd(fds[0])};
}

std::shared_ptr<PrivateWorker> start_worker(const std::string& script, PrivateWorkerOptions options = {}) {
  auto started = spawn_script(script);
  return std::make_shared<PrivateWorker>(std::move(started.child), std::move(started.stdout_fd), "g1",
                                         options);
}

std::string answer_once(const std::string& reply) {
  return "read -r l; printf '%s\\n' '" + reply + "'; exec cat >/dev/null";
}

// Reaped children are gone from the process table; a zombie or a live child is still there.
bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct ReplyCase {
  const char* name;
  std::string script;
  // Success: the result as compact JSON.
  std::optional<std::string> result;
  DriverErrorKind kind = DriverErrorKind::failure;
  std::string message;
  bool message_is_prefix = false;
  RequestCompletion completion = RequestCompletion::unknown;
  bool terminated = false;
  PrivateWorkerOptions options{};
};

std::string reply(std::string_view rest,
                  std::string_view identity = R"("protocol_version":1,"request_id":1,"generation":"g1")") {
  return "{" + std::string(identity) + "," + std::string(rest) + "}";
}

// Logs every request line and answers each with a bind result; its counter starts at the largest id.
std::shared_ptr<PrivateWorker> logging_worker(const std::string& log, const std::string& session_handle) {
  const std::string identity = R"("protocol_version":1,"request_id":18446744073709551615,"generation":"g1")";
  const std::string answer =
      reply(R"("ok":true,"completion":"completed","result":{"session_handle":")" + session_handle + "\"}",
            identity);
  const std::string script =
      "while read -r l; do printf '%s\\n' \"$l\" >> '" + log + "'; printf '%s\\n' '" + answer + "'; done";
  return start_worker(script, {.first_request_id = std::numeric_limits<std::uint64_t>::max()});
}

TEST(PrivateWorker, JudgesEachReplyAndTerminatesExactlyWhereItMustNotBeTrusted) {
  const ReplyCase cases[] = {
      {"ok completed", answer_once(reply(R"("ok":true,"completion":"completed","result":{"a":5})")),
       R"({"a":5})"},
      {"completion as unit object",
       answer_once(reply(R"("ok":true,"completion":{"completed":null},"result":7)")), "7"},
      {"no result reads null", answer_once(reply(R"("ok":true,"completion":"completed")")), "null"},
      {"unknown key skipped",
       answer_once(reply(R"("ok":true,"completion":"completed","extra":[1],"result":1)")), "1"},
      {"array form", answer_once(R"([1,1,"g1",true,"completed",null,null,null])"), "null"},
      {"ok without completed execution", answer_once(reply(R"("ok":true,"completion":"not_started")")),
       std::nullopt, DriverErrorKind::failure, "private worker reported success without completed execution"},
      {"ok false defaults", answer_once(reply(R"("ok":false,"completion":"completed")")), std::nullopt,
       DriverErrorKind::worker_failure, "worker_error: request failed"},
      {"ok false with code",
       answer_once(reply(R"("ok":false,"completion":"not_started","error":"boom","error_code":"E1")")),
       std::nullopt, DriverErrorKind::worker_failure, "E1: boom"},
      {"completion unknown wins over ok",
       answer_once(reply(R"("ok":true,"completion":"unknown","error":"lost")")), std::nullopt,
       DriverErrorKind::uncompleted, "lost"},
      {"completion unknown without text", answer_once(reply(R"("ok":false,"completion":"unknown")")),
       std::nullopt, DriverErrorKind::uncompleted, "private worker completion is unknown"},
      {"duplicate ok", answer_once(reply(R"("ok":true,"ok":true,"completion":"completed")")), std::nullopt,
       DriverErrorKind::failure, "parse private worker response: ", true, RequestCompletion::unknown, true},
      {"unknown completion name", answer_once(reply(R"("ok":true,"completion":"done")")), std::nullopt,
       DriverErrorKind::failure, "parse private worker response: unknown variant `done`", true,
       RequestCompletion::unknown, true},
      {"other request id",
       answer_once(reply(R"("ok":true,"completion":"completed")",
                         R"("protocol_version":1,"request_id":2,"generation":"g1")")),
       std::nullopt, DriverErrorKind::failure, "private worker response identity mismatch", false,
       RequestCompletion::unknown, true},
      {"other generation",
       answer_once(reply(R"("ok":true,"completion":"completed")",
                         R"("protocol_version":1,"request_id":1,"generation":"g2")")),
       std::nullopt, DriverErrorKind::failure, "private worker response identity mismatch", false,
       RequestCompletion::unknown, true},
      {"other protocol",
       answer_once(reply(R"("ok":true,"completion":"completed")",
                         R"("protocol_version":2,"request_id":1,"generation":"g1")")),
       std::nullopt, DriverErrorKind::failure, "private worker response identity mismatch", false,
       RequestCompletion::unknown, true},
      {"end of stream", "read -r l; exit 0", std::nullopt, DriverErrorKind::uncompleted,
       "private worker channel closed before completion was reported", false, RequestCompletion::unknown,
       true},
      {"line past the cap", answer_once(std::string(100, 'x')), std::nullopt, DriverErrorKind::uncompleted,
       "read private worker response: reply exceeds 64 bytes", false, RequestCompletion::unknown, true,
       PrivateWorkerOptions{.max_reply_bytes = 64}},
      {"not UTF-8", "read -r l; printf '\\377\\n'; exec cat >/dev/null", std::nullopt,
       DriverErrorKind::uncompleted, "read private worker response: stream did not contain valid UTF-8",
       false, RequestCompletion::unknown, true},
      {"silence past the limit", "read -r l; exec sleep 30", std::nullopt, DriverErrorKind::uncompleted,
       "private worker did not answer request 1 within 100ms", false, RequestCompletion::unknown, true,
       PrivateWorkerOptions{.reply_limit = std::chrono::milliseconds(100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = start_worker(c.script, c.options);
    const pid_t pid = worker->pid();
    auto outcome = worker_exchange(*worker, "call", "click", support::json::OrderedValue{{"x", 1}}, "h1");
    if (c.result) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().describe();
      EXPECT_EQ(support::json::write_compact(*outcome), *c.result);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, c.kind);
      if (c.message_is_prefix) {
        EXPECT_TRUE(outcome.error().message.starts_with(c.message)) << outcome.error().message;
      } else {
        EXPECT_EQ(outcome.error().message, c.message);
      }
      if (c.kind == DriverErrorKind::uncompleted) {
        EXPECT_EQ(outcome.error().completion, c.completion);
      }
    }
    EXPECT_EQ(worker->dead(), c.terminated);
    EXPECT_EQ(reaped(pid), c.terminated);
    if (c.terminated) {
      auto next = worker_exchange(*worker, "metadata");
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().kind, DriverErrorKind::closed_session);
    }
  }
}

TEST(PrivateWorker, AWorkerThatExitedBeforeTheWriteFailsAsNotStartedAndThenAsClosed) {
  auto started = spawn_script("exit 0");
  // Wait for the exit without reaping it, so the worker's own look finds it ended.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(started.child.pid()), &info, WEXITED | WNOWAIT), 0);
  PrivateWorker worker(std::move(started.child), std::move(started.stdout_fd), "g1");
  auto first = worker_exchange(worker, "metadata");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(first.error().completion, RequestCompletion::not_started);
  EXPECT_EQ(first.error().message, "private worker exited before the request was written");
  EXPECT_TRUE(worker.dead());
  auto second = worker_exchange(worker, "metadata");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, DriverErrorKind::closed_session);
}

TEST(PrivateWorker, WritingToAWorkerThatClosedItsInputFailsWithoutSigpipe) {
  auto started = spawn_script("exec 0<&-; exec sleep 30");
  ASSERT_TRUE(velkor_test::eventually(
      [&] {
        pollfd closed{.fd = started.child.stdin_fd(), .events = POLLOUT, .revents = 0};
        return ::poll(&closed, 1, 0) == 1 && (closed.revents & POLLERR) != 0;
      },
      velkor_test::kPatience, std::chrono::milliseconds(1)))
      << "the worker never closed its input";
  PrivateWorker worker(std::move(started.child), std::move(started.stdout_fd), "g1");
  const pid_t pid = worker.pid();
  // A raised SIGPIPE would end this test process here.
  auto outcome = worker_exchange(worker, "metadata");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(outcome.error().message, "write private worker request: Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_TRUE(worker.dead());
  EXPECT_TRUE(reaped(pid));
}

TEST(PrivateWorker, RequestsAreWrittenInWireOrderAndTheCounterStaysAtItsLargestValue) {
  velkor_test::TempDir dir;
  const std::string log = (dir.path() / "requests").string();
  auto worker = logging_worker(log, "s-1");
  TrustedSessionOptions options{.public_session = "desk", .ttl_seconds = 60, .idle_ttl_seconds = 30};
  auto handle = bind_private_worker_session(*worker, options);
  ASSERT_TRUE(handle.has_value()) << handle.error().describe();
  EXPECT_EQ(*handle, "s-1");
  auto call =
      worker_exchange(*worker, "call", "click", support::json::OrderedValue{{"b", 1}, {"a", 2}}, "s-1");
  ASSERT_TRUE(call.has_value()) << call.error().describe();
  EXPECT_TRUE(close_private_worker_session(*worker, "s-1").has_value());
  worker.reset();

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(
      lines[0],
      R"({"protocol_version":1,"request_id":18446744073709551615,"generation":"g1","operation":"bind_session",)"
      R"("arguments":{"public_session":"desk","mode":"standard","ttl_seconds":60,"idle_ttl_seconds":30,)"
      R"("capability_manifest_path":null,"bounded_manifest_path":null}})");
  EXPECT_EQ(lines[1],
            R"({"protocol_version":1,"request_id":18446744073709551615,"generation":"g1","operation":"call",)"
            R"("name":"click","arguments":{"b":1,"a":2},"session_handle":"s-1"})");
  EXPECT_EQ(
      lines[2],
      R"({"protocol_version":1,"request_id":18446744073709551615,"generation":"g1","operation":"close_session",)"
      R"("session_handle":"s-1"})");
}

// A session's call goes to the worker with its numbers as they were written, integers past 64 bits
// included.
TEST(PrivateWorker, ASessionCallsArgumentsGoOutAsWritten) {
  velkor_test::TempDir dir;
  const std::string log = (dir.path() / "requests").string();
  auto worker = logging_worker(log, "s-2");
  Driver driver{std::make_shared<const DriverTransport>(PrivateWorkerTransport{worker}), {}};
  auto session =
      create_trusted_session(driver, {.public_session = "p", .ttl_seconds = 60, .idle_ttl_seconds = 30});
  ASSERT_TRUE(session.has_value()) << session.error().describe();
  support::runtime::Runtime runtime;
  const std::string arguments = R"({"a":18446744073709551617,"b":-123456789012345678901234567890,"c":0.5})";
  (void)(*session)->call_tool(runtime, "click", arguments);
  EXPECT_TRUE((*session)->close().has_value());
  session->reset();
  worker.reset();
  std::ifstream in(log);
  int calls = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(R"("operation":"call")") != std::string::npos) {
      ++calls;
      EXPECT_NE(line.find(R"("arguments":)" + arguments), std::string::npos) << line;
    }
  }
  EXPECT_EQ(calls, 1);
}

TEST(PrivateWorker, ASessionClosedTwiceSendsOneCloseRequest) {
  velkor_test::TempDir dir;
  const std::string log = (dir.path() / "requests").string();
  auto worker = logging_worker(log, "s-9");
  Driver driver{std::make_shared<const DriverTransport>(PrivateWorkerTransport{worker}), {}};
  auto session =
      create_trusted_session(driver, {.public_session = "p", .ttl_seconds = 1, .idle_ttl_seconds = 1});
  ASSERT_TRUE(session.has_value()) << session.error().describe();
  EXPECT_TRUE((*session)->close().has_value());
  EXPECT_TRUE((*session)->close().has_value());
  session->reset();
  worker.reset();
  std::ifstream in(log);
  int binds = 0;
  int closes = 0;
  for (std::string line; std::getline(in, line);) {
    binds += line.find(R"("operation":"bind_session")") != std::string::npos ? 1 : 0;
    closes += line.find(R"("operation":"close_session","session_handle":"s-9")") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(closes, 1);
}

TEST(PrivateWorker, BindAndMetadataRepliesOfTheWrongShapeAreFailures) {
  const std::string no_handle = reply(R"("ok":true,"completion":"completed","result":{"session_handle":3})");
  auto worker = start_worker(answer_once(no_handle));
  auto bound = bind_private_worker_session(*worker, {.public_session = "p"});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().message, "private worker bind response omitted session_handle");
  EXPECT_FALSE(worker->dead());

  support::runtime::Runtime runtime;
  auto metadata_worker =
      start_worker(answer_once(reply(R"("ok":true,"completion":"completed","result":{"pid":1})")));
  auto metadata = private_worker_metadata(runtime, metadata_worker);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error().kind, DriverErrorKind::failure);
  EXPECT_TRUE(metadata.error().message.starts_with("private worker returned invalid metadata: missing field"))
      << metadata.error().message;
}

// Answers its one request with a result text of `bytes` letters x, the line written at most 4 KiB at a
// time, as a worker whose output goes through a pipe in small writes.
std::string long_reply_script(std::size_t bytes) {
  std::string opening = reply(R"("ok":true,"completion":"completed","result":")");
  opening.pop_back();  // the object goes on after the text
  return "read -r l; { printf '%s' '" + opening + "'; head -c " + std::to_string(bytes) +
         " /dev/zero | tr '\\0' x; printf '\"}\\n'; } | dd bs=4096 2>/dev/null; exec cat >/dev/null";
}

// The least time, over `rounds` workers, from a request to its judged reply of `bytes` letters.
std::chrono::duration<double> best_reply_time(std::size_t bytes, int rounds) {
  auto best = std::chrono::duration<double>::max();
  for (int round = 0; round < rounds; ++round) {
    auto worker = start_worker(long_reply_script(bytes));
    const auto start = std::chrono::steady_clock::now();
    auto outcome = worker_exchange(*worker, "metadata");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(outcome.has_value()) << outcome.error().describe();
    if (!outcome.has_value()) {
      return best;
    }
    const auto* text = outcome->get_ptr<const std::string*>();
    EXPECT_TRUE(text != nullptr && text->size() == bytes && text->find_first_not_of('x') == std::string::npos)
        << "the reply's result is not the " << bytes << " letters written";
    best = std::min(best, took);
  }
  return best;
}

// A reply line costs time linear in its length, whatever the size of the pieces it comes in: 15 times
// the text takes about 15 times as long (a little less, for the worker's start of its writers), never
// twice that. Searching the whole line again after each piece made it 40 to 100 times as long. The least
// of three rounds keeps a busy machine's pauses out of both sides.
TEST(PrivateWorker, AReplyLineCostsTimeLinearInItsLengthHoweverSmallThePiecesItComesIn) {
  constexpr std::size_t kShort = std::size_t{2} << 20;
  constexpr std::size_t kLong = std::size_t{30} << 20;
  constexpr double kLinear = static_cast<double>(kLong) / static_cast<double>(kShort);
  // Both sides in one run, alternating, so that a slower stretch of the machine meets both.
  auto short_best = std::chrono::duration<double>::max();
  auto long_best = std::chrono::duration<double>::max();
  for (int round = 0; round < 3; ++round) {
    short_best = std::min(short_best, best_reply_time(kShort, 1));
    long_best = std::min(long_best, best_reply_time(kLong, 1));
  }
  ASSERT_FALSE(HasFailure());
  const double ratio = long_best / short_best;
  EXPECT_LT(ratio, 2 * kLinear) << "2 MiB in " << short_best.count() << " s, 30 MiB in " << long_best.count()
                                << " s";
  std::printf("reply line: 2 MiB in %.4f s, 30 MiB in %.4f s, ratio %.1f (linear %.0f)\n", short_best.count(),
              long_best.count(), ratio, kLinear);
}

// A line no request asked for comes from a worker whose ids have run out (every request carries the
// largest id, so an id no longer tells one reply from another): each later request gets its own reply
// or fails, never the stray line.
struct WorkerStrayCase {
  std::string name;
  // Writes the stray line after the first reply: in the same write, or by itself before it marks the
  // file the test waits for.
  bool same_write;
};

void PrintTo(const WorkerStrayCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkerStrayLine : public ::testing::TestWithParam<WorkerStrayCase> {};

TEST_P(WorkerStrayLine, EachLaterRequestGetsItsOwnReplyOrFails) {
  velkor_test::TempDir dir;
  const std::string mark = (dir.path() / "stray-written").string();
  const std::string identity = R"("protocol_version":1,"request_id":18446744073709551615,"generation":"g1")";
  const auto numbered = [&](int n) {
    return reply(R"("ok":true,"completion":"completed","result":{"n":)" + std::to_string(n) + "}", identity);
  };
  const std::string stray = numbered(9);
  std::string script = "read -r l; ";
  if (GetParam().same_write) {
    script += "printf '%s\\n%s\\n' '" + numbered(1) + "' '" + stray + "'; : > '" + mark + "'; ";
  } else {
    script += "printf '%s\\n' '" + numbered(1) + "'; printf '%s\\n' '" + stray + "'; : > '" + mark + "'; ";
  }
  script += "while read -r l; do printf '%s\\n' '" + numbered(2) + "'; done";
  auto worker = start_worker(script, {.first_request_id = std::numeric_limits<std::uint64_t>::max()});
  auto first = worker_exchange(*worker, "call", "click", support::json::OrderedValue::object(), "s-1");
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ(*first, (Value{{"n", 1}}));
  ASSERT_TRUE(velkor_test::eventually([&] { return std::filesystem::exists(mark); }));
  for (int k = 0; k < 2; ++k) {
    auto later = worker_exchange(*worker, "call", "click", support::json::OrderedValue::object(), "s-1");
    if (later) {
      EXPECT_EQ(*later, (Value{{"n", 2}})) << "a reply taken for another request's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStrayLine,
                         ::testing::Values(WorkerStrayCase{"an extra line in the same write", true},
                                           WorkerStrayCase{"an extra line in a later write", false}),
                         velkor_test::case_name(&WorkerStrayCase::name));

}  // namespace
}  // namespace ovro_driver_sdk
