#include "child_faults.hpp"
#include "local_folders/request_loop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "case_name.hpp"
#include "eventually.hpp"
#include "folder_record_json.hpp"
#include "local_folders/store.hpp"
#include "refuse_new_threads.hpp"
#include "scripted_relay.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using namespace std::chrono_literals;
using support::json::Value;
using testing::ScriptedRelay;
using testing::ScriptedReply;
using testing::to_json;

constexpr auto kHangGuard = velkor_test::kPatience;
constexpr std::string_view kOrigin = "https://acme.example";
constexpr std::string_view kToken = "vr-000000000000000000000000000000000000000000000001";
const std::string kId = "lf-0123456789abcdef0123456789abcdef";

TEST(FilesPollReply, ReadsOnlyTheTwoRecordsInEitherForm) {
  const FilesOffer offer{"rq-1", "read", R"({"folder_id":"x","path":"a"})"};
  struct Case {
    const char* text;
    std::optional<FilesPoll> read;
  };
  const Case cases[] = {
      {R"({"enabled":false})", FilesPoll{std::nullopt, false}},
      {R"({"enabled":true,"request":null})", FilesPoll{std::nullopt, true}},
      {R"({"request":{"id":"rq-1","action":"read","arguments":"{\"folder_id\":\"x\",\"path\":\"a\"}"},"enabled":true})",
       FilesPoll{offer, true}},
      {R"([["rq-1","read","{\"folder_id\":\"x\",\"path\":\"a\"}"],true])", FilesPoll{offer, true}},
      {R"([null,false])", FilesPoll{std::nullopt, false}},
      {R"({"request":null})", std::nullopt},
      {R"({"enabled":true,"stopped":false})", std::nullopt},
      {R"({"enabled":"true"})", std::nullopt},
      {R"({"enabled":true,"request":{"id":"rq-1","action":"read","arguments":{"folder_id":"x"}}})",
       std::nullopt},
      {R"({"enabled":true,"request":{"id":"rq-1","action":"read"}})", std::nullopt},
      {R"({"enabled":true,"request":{"id":"rq-1","action":"read","arguments":"","extra":1}})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"([null,true,1])", std::nullopt},
      {R"("enabled")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = support::json::parse(c.text).value();
    const auto read = read_files_poll(value);
    EXPECT_EQ(read, c.read) << c.text;
    if (read) {
      EXPECT_EQ(read_files_poll(to_json(*read)), read) << c.text;
    }
  }
}

TEST(FilesPollBackoff, DoublesFromHalfASecondUpToThirtySeconds) {
  const std::pair<std::uint32_t, std::int64_t> bases[] = {{1, 500},   {2, 1000},  {3, 2000},
                                                          {4, 4000},  {5, 8000},  {6, 16000},
                                                          {7, 30000}, {8, 30000}, {0xFFFFFFFF, 30000}};
  for (const auto& [failures, base] : bases) {
    EXPECT_EQ(files_poll_backoff(failures, 0).count(), base / 2) << failures;
    EXPECT_EQ(files_poll_backoff(failures, base / 2).count(), base) << failures;
    EXPECT_EQ(files_poll_backoff(failures, base / 2 + 1).count(), base / 2) << failures;
    EXPECT_EQ(
        files_poll_backoff(failures, ~std::uint64_t{0}).count(),
        base / 2 + static_cast<std::int64_t>(~std::uint64_t{0} % static_cast<std::uint64_t>(base / 2 + 1)))
        << failures;
  }
}

class RequestLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("shared/notes.txt", "hola\n");
    dir.write("outside/secret.txt", "secret");
    auto record = folders->record.lock().value();
    record->console_origin = std::string(kOrigin);
    record->saved = Saved{std::string(kOrigin),
                          "co-1",
                          "wk-0123456789abcdef0123456789abcdef",
                          "dc-0123456789abcdef0123456789abcdef",
                          support::SecretString(kToken),
                          {{kId, "shared", shared.string()}}};
  }

  void TearDown() override {
    reset_local_folders(*folders);
    runtime->shutdown();
  }

  LoopEnvironment environment() {
    return {folders, runtime, [this] { publishes.fetch_add(1); }, clock, [] { return std::uint64_t{0}; }};
  }

  // The loop run directly, registered as the store's own.
  std::future<void> run_loop() {
    auto stop = std::make_shared<LoopStop>();
    std::uint64_t generation = 0;
    {
      auto record = folders->record.lock().value();
      record->poll_stop = stop;
      generation = record->generation;
    }
    FilesRelayContext context{relay->connect(kOrigin),
                              {"dc-1", support::SecretString(kToken), std::string(kOrigin), "co-1", "wk-1"}};
    return std::async(std::launch::async, [this, context = std::move(context), stop, generation] {
      run_files_poll_loop(environment(), context, stop, generation, {});
    });
  }

  // The offer text of one request.
  static std::string offer(std::string_view id, std::string_view action, const Value& arguments) {
    Value poll = {{"enabled", true},
                  {"request",
                   {{"id", id}, {"action", action}, {"arguments", support::json::write_compact(arguments)}}}};
    return support::json::write_compact(poll);
  }

  FoldersRecord copy() {
    auto record = folders->record.lock().value();
    return FoldersRecord{record->console_origin,
                         record->file_path,
                         record->saved ? std::optional(record->saved->clone()) : std::nullopt,
                         record->error,
                         record->generation,
                         record->poll_stop,
                         record->online,
                         record->picking,
                         record->enabled};
  }

  velkor_test::TempDir dir{"lf-loop"};
  std::filesystem::path shared = std::filesystem::canonical(dir.path()) / "shared";
  std::shared_ptr<LocalFolders> folders = std::make_shared<LocalFolders>();
  std::shared_ptr<support::runtime::Runtime> runtime = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<support::runtime::ManualClock> clock = std::make_shared<support::runtime::ManualClock>();
  std::shared_ptr<ScriptedRelay> relay = std::make_shared<ScriptedRelay>();
  std::atomic<int> publishes{0};
};

TEST_F(RequestLoopTest, AnswersAReadWithTheExactCompletionAndAnnouncesIdsAndNamesOnly) {
  relay->script("files/poll",
                {ScriptedReply::json(offer("rq-1", "read", {{"folder_id", kId}, {"path", "notes.txt"}})),
                 ScriptedReply::held()});
  relay->script("files/completed", {ScriptedReply::json("{}")});
  ensure_files_poll_task(environment(), *relay);
  ASSERT_TRUE(relay->wait_for_posts("files/completed", 1));
  ASSERT_TRUE(relay->wait_for_posts("files/poll", 2));

  const auto completed = relay->posts("files/completed").at(0);
  EXPECT_EQ(completed.body,
            R"({"raw_json":"{\"ok\":{\"data\":\"hola\\n\",\"encoding\":\"utf-8\",\"eof\":true,\"length\":5,)"
            R"(\"offset\":0,\"path\":\"notes.txt\",\"size\":5}}","request_id":"rq-1","success":true})");
  EXPECT_EQ(completed.bearer, std::string(kToken));
  const auto poll = relay->posts("files/poll").at(0);
  EXPECT_EQ(poll.body,
            R"({"folders":[{"id":")" + kId + R"(","name":"shared"}],"platform":"linux","wait_ms":20000})");
  EXPECT_EQ(poll.bearer, std::string(kToken));
  EXPECT_EQ(poll.origin, kOrigin);
  EXPECT_TRUE(copy().online);
  EXPECT_EQ(copy().enabled, true);
  EXPECT_GE(publishes.load(), 1);
}

TEST_F(RequestLoopTest, AnswersFoldersNotSharedAndUnreadableArgumentsWithTheirErrors) {
  relay->script(
      "files/poll",
      {ScriptedReply::json(
           offer("rq-1", "list", {{"folder_id", "lf-ffffffffffffffffffffffffffffffff"}, {"path", ""}})),
       ScriptedReply::json(
           R"({"enabled":true,"request":{"id":"rq-2","action":"list","arguments":"{\"folder_id\":"}})"),
       ScriptedReply::json(offer("rq-3", "list", {{"folder_id", kId}, {"path", "../outside"}})),
       ScriptedReply::json(offer("rq-4", "remove", {{"folder_id", kId}, {"path", "notes.txt"}})),
       ScriptedReply::held()});
  relay->script("files/completed", {ScriptedReply::failure()});
  ensure_files_poll_task(environment(), *relay);
  ASSERT_TRUE(relay->wait_for_posts("files/completed", 4));
  const auto completed = relay->posts("files/completed");
  const std::pair<const char*, const char*> expected[] = {
      {"rq-1", R"({"error":"folder_not_shared","message":"That folder is no longer shared."})"},
      {"rq-2",
       R"({"error":"invalid_path","message":"Use a path relative to the folder, with / separators and without '..'."})"},
      {"rq-3",
       R"({"error":"invalid_path","message":"Use a path relative to the folder, with / separators and without '..'."})"},
      {"rq-4",
       R"({"error":"invalid_path","message":"Use a path relative to the folder, with / separators and without '..'."})"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto body = support::json::parse(completed.at(i).body).value();
    EXPECT_EQ(body["request_id"], expected[i].first);
    EXPECT_EQ(body["success"], true) << "an error outcome is still a success of the call";
    EXPECT_EQ(body["raw_json"], expected[i].second) << expected[i].first;
  }
}

TEST_F(RequestLoopTest, FailedPollsBackOffOnTheClockAndASuccessfulOneResetsTheSequence) {
  relay->script("files/poll", {ScriptedReply::json(R"({"request":null})"), ScriptedReply::failure(),
                               ScriptedReply::json(R"({"enabled":true,"stopped":false})"),
                               ScriptedReply::json(R"({"enabled":false})"), ScriptedReply::failure(),
                               ScriptedReply::held()});
  auto loop = run_loop();
  // Random draw 0: waits of 250, 500 and 1,000 ms in 250 ms slices, then the quick-answer pause of
  // 1,000 ms after the good poll, then 250 ms again: the sequence started over.
  const std::size_t polls_before_slices[] = {1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5};
  std::size_t slice = 0;
  for (const auto polls : polls_before_slices) {
    ++slice;
    velkor_test::Deadline until(kHangGuard);
    while ((clock->sleeps().size() < slice || clock->sleepers() != 1) && !until.passed()) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(clock->sleeps().size(), slice);
    EXPECT_EQ(relay->posts("files/poll").size(), polls) << "slice " << slice;
    clock->advance(250ms);
  }
  ASSERT_TRUE(relay->wait_for_posts("files/poll", 6));
  EXPECT_EQ(clock->sleeps(), std::deque<std::chrono::nanoseconds>(12, 250ms));
  EXPECT_TRUE(relay->posts("files/completed").empty()) << "an unreadable reply's request is never answered";
  EXPECT_FALSE(copy().online);
  EXPECT_EQ(copy().enabled, false) << "a failed poll leaves the company's switch as it was";
  reset_local_folders(*folders);
  ASSERT_EQ(velkor_test::wait_ready(loop, kHangGuard), std::future_status::ready);
}

TEST_F(RequestLoopTest, AResetEndsTheLoopInABackOffWaitAndInAHeldPoll) {
  for (const auto& first : {ScriptedReply::failure(), ScriptedReply::held()}) {
    relay->script("files/poll", {first});
    const auto before = relay->posts("files/poll").size();
    auto loop = run_loop();
    ASSERT_TRUE(relay->wait_for_posts("files/poll", before + 1));
    if (!first.hold) {
      ASSERT_TRUE(clock->wait_for_sleepers(1, velkor_test::scaled(kHangGuard)));
    }
    const auto generation = copy().generation;
    reset_local_folders(*folders);
    // The clock never moves: only the stop ends the wait or the poll.
    ASSERT_EQ(velkor_test::wait_ready(loop, kHangGuard), std::future_status::ready);
    EXPECT_EQ(relay->posts("files/poll").size(), before + 1);
    EXPECT_EQ(copy().generation, generation + 1);
  }
}

TEST_F(RequestLoopTest, AnOldLoopEndingLeavesANewerRegistrationAlone) {
  relay->script("files/poll", {ScriptedReply::held()});
  auto old_loop = run_loop();
  ASSERT_TRUE(relay->wait_for_posts("files/poll", 1));
  // A share flow replacing the pairing stops the old loop and registers a new one, same generation.
  auto newer = std::make_shared<LoopStop>();
  {
    auto record = folders->record.lock().value();
    record->poll_stop->request();
    record->poll_stop = newer;
    record->online = true;
  }
  ASSERT_EQ(velkor_test::wait_ready(old_loop, kHangGuard), std::future_status::ready);
  EXPECT_EQ(copy().poll_stop, newer);
  EXPECT_TRUE(copy().online);
}

TEST_F(RequestLoopTest, EnsureStartsOneLoopOnlyForAPairingThatPassesTheRelayChecks) {
  relay->script("files/poll", {ScriptedReply::held()});
  folders->record.lock().value()->saved->device_token = support::SecretString("not-a-relay-token");
  ensure_files_poll_task(environment(), *relay);
  EXPECT_FALSE(copy().poll_stop);

  folders->record.lock().value()->saved->device_token = support::SecretString(kToken);
  const auto connections = relay->connections();
  ensure_files_poll_task(environment(), *relay);
  ensure_files_poll_task(environment(), *relay);
  // Each loop polls on a connection of its own, asked for before the loop starts.
  EXPECT_EQ(relay->connections(), connections + 1) << "a second ensure finds the loop registered";
  ASSERT_TRUE(relay->wait_for_posts("files/poll", 1));
  EXPECT_EQ(relay->posts("files/poll").size(), 1U);
  EXPECT_TRUE(copy().poll_stop);
}

// A loop that no thread takes at once, whether none can be made or every worker is busy: its place is
// let go for the next start, and the page is told the company is not reached, rather than the loop being
// shown registered while it never polls. Or a thread runs it, and it polls.
struct NoThreadRow {
  std::string name;
  // Workers of the runtime held busy before threads are refused; none: the runtime has no worker yet.
  std::size_t busy_workers;
};

void PrintTo(const NoThreadRow& row, std::ostream* os) {
  *os << row.name;
}

class LoopWithoutAThread : public RequestLoopTest, public ::testing::WithParamInterface<NoThreadRow> {};

TEST_P(LoopWithoutAThread, LetsItsPlaceGoAndIsReportedOrPolls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    if (row.busy_workers > 0) {
      runtime = std::make_shared<support::runtime::Runtime>(
          support::runtime::RuntimeOptions{.max_workers = row.busy_workers});
      auto busy = std::make_shared<std::atomic<std::size_t>>(0);
      for (std::size_t i = 0; i < row.busy_workers; ++i) {
        (void)runtime->spawn([busy](std::stop_token stop) {
          busy->fetch_add(1);
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait(lock, stop, [] { return false; });
        });
      }
      if (!velkor_test::eventually([&] { return busy->load() == row.busy_workers; }, kHangGuard)) {
        fault("the workers were not all busy");
      }
    }
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
    }
    ensure_files_poll_task(environment(), *relay);
    const auto record = copy();
    if (record.poll_stop) {
      if (!relay->wait_for_posts("files/poll", 1)) {
        fault("the loop is left registered, and never polls");
      }
    } else {
      if (record.online) {
        fault("the company is shown reached");
      }
      if (publishes.load() == 0) {
        fault("the page was not told");
      }
    }
    runtime->shutdown();
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, LoopWithoutAThread,
                         ::testing::Values(NoThreadRow{"no worker made yet", 0},
                                           NoThreadRow{"every worker busy", 2}),
                         velkor_test::case_name(&NoThreadRow::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
