// The request loop against a share that stops answering: a FUSE pass-through whose server never answers
// the lookup of one name, or lists one folder without end, as a network or cloud drive whose server went
// away does. Folder A lies on that share, folder B on a local disk; the company asks for something in A
// that meets the stalled server, then for a list of B. Each is answered within its bound, through the
// loop the app runs, on the real clock. Needs root and /dev/fuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "local_folders/folder_operations.hpp"
#include "local_folders/local_folder_service.hpp"
#include "local_folders/request_loop.hpp"
#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"
#include "native/service.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "scripted_relay.hpp"
#include "share_child.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using support::json::Value;
using testing::ScriptedRelay;
using testing::ScriptedReply;

constexpr std::string_view kOrigin = "https://acme.example";
constexpr std::string_view kToken = "vr-000000000000000000000000000000000000000000000001";
const std::string kShareId = "lf-0123456789abcdef0123456789abcdef";
const std::string kLocalId = "lf-fedcba9876543210fedcba9876543210";

// The search's bound, twice: what the request on the stalled share is answered within.
constexpr auto kStalledAnswerBound = 2 * std::chrono::milliseconds(kMaxSearchTime);
// Hang guard of the child's waits only: past it the request is taken for never answered.
constexpr auto kNeverAnswered = kStalledAnswerBound + std::chrono::seconds(15);

struct StallRow {
  const char* name;
  const char* action;
  const char* path;
  const char* expected;  // an error code, or "truncated" for an answer cut short by a bound
};

// Registration prints every row: its name is enough.
void PrintTo(const StallRow& c, std::ostream* os) {
  *os << c.name;
}

std::string offer(std::string_view id, std::string_view action, const Value& arguments) {
  Value poll = {
      {"enabled", true},
      {"request", {{"id", id}, {"action", action}, {"arguments", support::json::write_compact(arguments)}}}};
  return support::json::write_compact(poll);
}

// The folders as the console saved them: A on the share mounted at `top`/mount, B on the local disk.
std::shared_ptr<LocalFolders> share_and_local_folders(const fs::path& top) {
  auto folders = std::make_shared<LocalFolders>();
  {
    auto record = folders->record.lock().value();
    record->console_origin = std::string(kOrigin);
    record->saved = Saved{
        std::string(kOrigin),
        "co-1",
        "wk-0123456789abcdef0123456789abcdef",
        "dc-0123456789abcdef0123456789abcdef",
        support::SecretString(kToken),
        {{kShareId, "share", (top / "mount" / "a").string()}, {kLocalId, "local", (top / "b").string()}}};
  }
  return folders;
}

// Tells each answer the loop posted, a line each.
void tell_answers(std::ostream& told, const ScriptedRelay& relay) {
  for (const auto& completed : relay.posts("files/completed")) {
    told << support::json::parse(completed.body).value()["raw_json"].get<std::string>() << '\n';
  }
}

// Ends the child's loop. The share goes first, so that what it held lets go before the runtime waits for
// its threads.
void end_loop(LocalFolders& folders, velkor_test::PassThroughShare& share,
              support::runtime::Runtime& runtime) {
  reset_local_folders(folders);
  share.unmount();
  runtime.shutdown();
}

// In the child: the loop answers the row's request on the share, then a list of the local folder. Tells
// the milliseconds to each answer and the two outcomes, a line each, or what failed.
std::string answer_in_own_namespace(const StallRow& row, const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", "endless"});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = share_and_local_folders(top);
  Value arguments = {{"folder_id", kShareId}, {"path", row.path}};
  if (std::string_view(row.action) == "search") {
    arguments["pattern"] = "note";
  }
  auto relay = std::make_shared<ScriptedRelay>();
  relay->script("files/poll",
                {ScriptedReply::json(offer("rq-1", row.action, arguments)),
                 ScriptedReply::json(offer("rq-2", "list", {{"folder_id", kLocalId}, {"path", ""}})),
                 ScriptedReply::held()});
  relay->script("files/completed", {ScriptedReply::json("{}")});
  auto runtime = std::make_shared<support::runtime::Runtime>();
  const LoopEnvironment environment{folders, runtime, [] {},
                                    std::shared_ptr<support::runtime::Clock>(
                                        std::shared_ptr<void>(), &support::runtime::SystemClock::instance()),
                                    [] { return std::uint64_t{0}; }};
  const auto started = Clock::now();
  ensure_files_poll_task(environment, *relay);
  // Milliseconds to each answer; -1 for one not given.
  long answered[2] = {-1, -1};
  for (std::size_t count = 1; count <= 2; ++count) {
    if (!relay->wait_for_posts("files/completed", count,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kNeverAnswered))) {
      break;
    }
    answered[count - 1] = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  }
  std::ostringstream told;
  told << answered[0] << ' ' << answered[1] << '\n';
  tell_answers(told, *relay);
  end_loop(*folders, share, *runtime);
  return told.str();
}

// Time that moves on by itself: every look at it is a step later than the last, so that each bounded
// wait of the loop ends after a few looks, and the test waits on no clock.
class StridingClock final : public support::runtime::Clock {
 public:
  explicit StridingClock(std::chrono::milliseconds step = std::chrono::seconds(5)) : step_(step) {}

  std::chrono::steady_clock::time_point now_monotonic() const override {
    return std::chrono::steady_clock::time_point{} + step_ * looks_.fetch_add(1);
  }
  std::chrono::system_clock::time_point now_wall() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(std::stop_token token, std::chrono::nanoseconds) override { return !token.stop_requested(); }

 private:
  const std::chrono::milliseconds step_;
  mutable std::atomic<std::int64_t> looks_{0};
};

// Reads below the stalled name, more than the folder may hold.
constexpr std::size_t kHeldReads = 5;

// In the child: more reads below the stalled name than the folder may hold, then a list of the local
// folder, with the loop's waits cut short by a striding clock. Tells each outcome, a line each.
std::string hold_in_own_namespace(const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = share_and_local_folders(top);
  std::vector<ScriptedReply> polls;
  for (std::size_t i = 0; i < kHeldReads; ++i) {
    polls.push_back(ScriptedReply::json(
        offer("rq-" + std::to_string(i), "read", {{"folder_id", kShareId}, {"path", "stuck/note.txt"}})));
  }
  polls.push_back(ScriptedReply::json(offer("rq-local", "list", {{"folder_id", kLocalId}, {"path", ""}})));
  polls.push_back(ScriptedReply::held());
  auto relay = std::make_shared<ScriptedRelay>();
  relay->script("files/poll", std::move(polls));
  relay->script("files/completed", {ScriptedReply::json("{}")});
  auto runtime = std::make_shared<support::runtime::Runtime>();
  const LoopEnvironment environment{folders, runtime, [] {}, std::make_shared<StridingClock>(),
                                    [] { return std::uint64_t{0}; }};
  ensure_files_poll_task(environment, *relay);
  std::ostringstream told;
  if (!relay->wait_for_posts("files/completed", kHeldReads + 1)) {
    told << "failed: not every request was answered\n";
  }
  tell_answers(told, *relay);
  end_loop(*folders, share, *runtime);
  return told.str();
}

// The folder service as the app builds it, on the headless platform with its notch window.
struct HeadlessService {
  HeadlessService(std::shared_ptr<LocalFolders> folders, bool with_native)
      : app(std::dynamic_pointer_cast<platform::fake::FakeApp>(backend.build({}).value())),
        notch(app->create_window({.label = "notch"}).has_value()),
        service(options(std::move(folders), with_native)) {}

  LocalFolderSharingOptions options(std::shared_ptr<LocalFolders> folders, bool with_native) const {
    LocalFolderSharingOptions given{
        .folders = std::move(folders), .runtime = runtime, .windows = [app = app](std::string_view label) {
          return app->window(label);
        }};
    if (with_native) {
      given.native = std::make_shared<native::NativeSide>([app = app] { return app.get(); });
    }
    return given;
  }

  platform::fake::FakeBackend backend;
  std::shared_ptr<platform::fake::FakeApp> app;
  bool notch = false;
  std::shared_ptr<support::runtime::Runtime> runtime = std::make_shared<support::runtime::Runtime>();
  LocalFolderService service;
};

// A test over a tree in a temporary folder, whose "backing" a child in a namespace of its own mounts
// at "mount" as a share that stops answering; skipped where no share can be mounted.
template <typename Base = ::testing::Test>
class OverAStalledShare : public Base {
 protected:
  void SetUp() override {
    if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    fs::create_directories(top_ / "mount");
  }

  // What the child running `run` over the tree told; none, with the test failed, when it could not
  // run or told of its own failure.
  std::optional<std::string> told_by_child(const std::function<std::string(const fs::path&)>& run) {
    auto told = velkor_test::in_child([&] { return run(top_); });
    if (!told) {
      ADD_FAILURE() << told.error();
      return std::nullopt;
    }
    if (told->starts_with("failed: ")) {
      ADD_FAILURE() << *told;
      return std::nullopt;
    }
    return *told;
  }

  const velkor_test::TempDir dir_{"lf-share"};
  const fs::path top_ = fs::canonical(dir_.path());
};

using StalledShareHold = OverAStalledShare<>;
using StalledShareStatus = OverAStalledShare<>;
using StalledSharePick = OverAStalledShare<>;
using StalledDataFolderLoads = OverAStalledShare<>;

// Each operation the stalled share holds keeps a thread until the share lets go: past the folder's
// bound, and once the folder is known stalled, no thread more is spent on it, and the folder is answered
// unavailable; another folder is served.
TEST_F(StalledShareHold, IsBoundedPerFolder) {
  dir_.write("backing/a/stuck/note.txt", "hola");
  dir_.write("b/b.txt", "local");

  const auto told = told_by_child(hold_in_own_namespace);
  ASSERT_TRUE(told);
  std::istringstream lines(*told);
  std::vector<std::string> codes;
  for (std::string line; std::getline(lines, line);) {
    const auto answer = support::json::parse(line).value();
    codes.push_back(answer.contains("ok") ? "ok" : answer["error"].get<std::string>());
  }
  std::vector<std::string> expected(kMaxOperationsPerFolder, "read_failed");
  expected.resize(kHeldReads, "folder_unavailable");
  expected.emplace_back("ok");
  EXPECT_EQ(codes, expected);
}

// As many folders as a pairing may share, all on the share that stops answering, and more requests on
// them than their per-folder bounds hold together.
constexpr std::size_t kStalledFolders = 64;
constexpr std::size_t kStalledRequests = 300;
// How soon other blocking work of the same runtime must run once the folders hold what they may.
constexpr auto kOtherWorkRuns = std::chrono::seconds(2);

// In the child: the requests, each answered without waiting (every look at the loop's clock passes its
// bound), then one other blocking work item on the same runtime. Tells whether it ran, then each
// outcome's code, a line each.
std::string fill_in_own_namespace(const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = share_and_local_folders(top);
  std::vector<std::string> ids;
  {
    auto record = folders->record.lock().value();
    record->saved->folders.clear();
    for (std::size_t i = 0; i < kStalledFolders; ++i) {
      char id[36];
      std::snprintf(id, sizeof id, "lf-%032zx", i);
      ids.emplace_back(id);
      record->saved->folders.push_back(
          {ids.back(), "f" + std::to_string(i), (top / "mount" / ("f" + std::to_string(i))).string()});
    }
  }
  std::vector<ScriptedReply> polls;
  for (std::size_t i = 0; i < kStalledRequests; ++i) {
    polls.push_back(
        ScriptedReply::json(offer("rq-" + std::to_string(i), "read",
                                  {{"folder_id", ids[i % kStalledFolders]}, {"path", "stuck/note.txt"}})));
  }
  polls.push_back(ScriptedReply::held());
  auto relay = std::make_shared<ScriptedRelay>();
  relay->script("files/poll", std::move(polls));
  relay->script("files/completed", {ScriptedReply::json("{}")});
  // The app's one runtime, as the app makes it.
  auto runtime = std::make_shared<support::runtime::Runtime>();
  const LoopEnvironment environment{
      folders, runtime, [] {},
      std::make_shared<StridingClock>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kFolderAnswerWait)),
      [] { return std::uint64_t{0}; }};
  ensure_files_poll_task(environment, *relay);
  std::ostringstream told;
  if (!relay->wait_for_posts("files/completed", kStalledRequests)) {
    told << "failed: not every request was answered\n";
  } else {
    auto other = runtime->spawn_blocking([] { return true; });
    told << (other.wait_for(kOtherWorkRuns) ? "ran" : "waits") << '\n';
    std::ostringstream answers;
    tell_answers(answers, *relay);
    std::istringstream lines(answers.str());
    for (std::string line; std::getline(lines, line);) {
      const auto answer = support::json::parse(line).value();
      told << (answer.contains("ok") ? "ok" : answer["error"].get<std::string>()) << '\n';
    }
  }
  end_loop(*folders, share, *runtime);
  return told.str();
}

// Stalled folders hold the blocking pool together no further than all folders' bound: past it every
// folder is answered unavailable, spending no thread, and the runtime's other blocking work still runs.
TEST_F(StalledShareHold, IsBoundedForAllFoldersTogether) {
  for (std::size_t i = 0; i < kStalledFolders; ++i) {
    dir_.write("backing/f" + std::to_string(i) + "/stuck/note.txt", "hola");
  }
  dir_.write("b/b.txt", "local");

  const auto told = told_by_child(fill_in_own_namespace);
  ASSERT_TRUE(told);
  std::istringstream lines(*told);
  std::string ran;
  std::getline(lines, ran);
  std::map<std::string, std::size_t> codes;
  for (std::string line; std::getline(lines, line);) {
    ++codes[line];
  }
  EXPECT_EQ(ran, "ran") << "other blocking work did not run within " << kOtherWorkRuns.count()
                        << " s; read_failed answers (threads left on the share): " << codes["read_failed"];
  // A stalled folder holds its one operation; they all together stay within all folders' bound.
  const auto held = std::min(kStalledFolders * kMaxOperationsPerFolder, kMaxFolderOperations);
  EXPECT_EQ(codes["read_failed"], held);
  EXPECT_EQ(codes["folder_unavailable"], kStalledRequests - held);
}

constexpr std::size_t kStatusRequests = 20;
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

// In the child: the folder page asks for the sharing state again and again while one folder's share
// does not answer. Tells the last event published, or what failed.
std::string status_in_own_namespace(const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = share_and_local_folders(top);
  {
    auto record = folders->record.lock().value();
    record->saved->folders[0].path = (top / "mount" / "a" / "stuck").string();
  }
  HeadlessService headless(folders, false);
  if (!headless.notch) {
    return "failed: no notch";
  }
  const auto worker = folders->record.lock().value()->saved->worker;
  const std::string status =
      std::string(kOrigin) + "/__velkor-window__/folders-status/" + std::string(kNonce) + "/" + worker;
  for (std::size_t i = 0; i < kStatusRequests; ++i) {
    (void)headless.service.match_folders_window_url(status, kOrigin, kNonce);
  }
  std::string told;
  if (!velkor_test::eventually(
          [&] { return headless.app->evaluations_in("notch").size() >= kStatusRequests; })) {
    told = "failed: " + std::to_string(headless.app->evaluations_in("notch").size()) + " of " +
           std::to_string(kStatusRequests) + " requests answered";
  } else {
    told = headless.app->evaluations_in("notch").back().script;
  }
  reset_local_folders(*folders);
  share.unmount();
  headless.runtime->shutdown();
  return told;
}

// Each status request is answered within the probes' bound, the folder on the share that does not
// answer shown missing and the local one ready.
TEST_F(StalledShareStatus, EveryRequestIsAnsweredWithTheStalledFolderMissing) {
  dir_.write("backing/a/stuck/note.txt", "hola");
  dir_.write("b/b.txt", "local");

  const auto told = told_by_child(status_in_own_namespace);
  ASSERT_TRUE(told);
  EXPECT_NE(told->find(R"({"id":")" + kShareId + R"(","name":"share","state":"missing"})"), std::string::npos)
      << *told;
  EXPECT_NE(told->find(R"({"id":")" + kLocalId + R"(","name":"local","state":"ready"})"), std::string::npos)
      << *told;
}

// In the child: a folder picked on the share that does not answer, to be shared. Tells the error the
// share ended with, or what failed.
std::string pick_in_own_namespace(const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = share_and_local_folders(top);
  HeadlessService headless(folders, true);
  if (!headless.notch) {
    return "failed: no notch";
  }
  const auto worker = folders->record.lock().value()->saved->worker;
  (void)headless.service.match_folders_window_url(std::string(kOrigin) + "/__velkor-window__/folders-add/" +
                                                      std::string(kNonce) + "/" + worker + "/" +
                                                      std::string(48, 'P'),
                                                  kOrigin, kNonce);
  std::string told;
  if (!velkor_test::eventually([&] {
        headless.app->run_pending();
        return headless.app->chooser("notch").has_value();
      }) ||
      !headless.app->answer_chooser("notch",
                                    {platform::ChooserOutcome::chosen, top / "mount" / "a" / "stuck"})) {
    told = "failed: the picker did not open";
  } else if (!velkor_test::eventually(
                 [&] {
                   headless.app->run_pending();
                   return !folders->record.lock().value()->picking;
                 },
                 std::chrono::duration_cast<std::chrono::milliseconds>(kNeverAnswered))) {
    told = "failed: the share did not end";
  } else {
    told = folders->record.lock().value()->error.value_or("");
  }
  reset_local_folders(*folders);
  share.unmount();
  headless.runtime->shutdown();
  return told;
}

// A folder picked on a share that does not answer ends the share within the bound of a folder's work,
// told as a folder that could not be checked.
TEST_F(StalledSharePick, EndsTheShareWithinTheBound) {
  dir_.write("backing/a/stuck/note.txt", "hola");
  dir_.write("b/b.txt", "local");

  const auto told = told_by_child(pick_in_own_namespace);
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, kFolderNotChecked);
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

constexpr std::size_t kLoads = 5;

// In the child: a console opened again and again while the data folder's share does not answer, then
// the share let go. Tells the threads the loads took and the origin loaded last, or what failed.
std::string load_in_own_namespace(const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"data", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  auto folders = std::make_shared<LocalFolders>();
  auto runtime = std::make_shared<support::runtime::Runtime>();
  LocalFolderService service{
      {folders,
       runtime,
       {},
       std::make_shared<platform::fake::FakeCredentialStore>(),
       [data = top / "mount" / "data"] { return std::expected<fs::path, std::string>(data); }}};
  // A sanitizer's runtime starts a thread of its own beside the program's first one: started here, it
  // is not counted as a load's.
  std::thread([] {}).join();
  const auto before = thread_count();
  for (std::size_t i = 0; i < kLoads; ++i) {
    service.load_local_folders("https://console-" + std::to_string(i) + ".example/");
  }
  const auto took = thread_count() - before;
  share.unmount();
  std::string loaded;
  const bool settled = velkor_test::eventually([&] {
    auto record = folders->record.lock();
    loaded = record ? (*record)->console_origin.value_or("") : "";
    return loaded == "https://console-" + std::to_string(kLoads - 1) + ".example";
  });
  runtime->shutdown();
  return std::to_string(took) + " " + (settled ? loaded : "failed: last loaded " + loaded);
}

// A console opened again and again while its data folder does not answer holds one thread for its saved
// folders, not one more each time; once the folder answers, the console opened last is the one loaded.
TEST_F(StalledDataFolderLoads, HoldOneThread) {
  fs::create_directories(top_ / "backing" / "data");

  const auto told = told_by_child(load_in_own_namespace);
  ASSERT_TRUE(told);
  std::istringstream words(*told);
  std::size_t took = 0;
  std::string loaded;
  words >> took >> loaded;
  EXPECT_LE(took, 1U) << "threads taken by " << kLoads << " loads";
  EXPECT_EQ(loaded, "https://console-" + std::to_string(kLoads - 1) + ".example");
}

// Folders of a share that stops answering beside folders on the local disk, in the order the person
// shared them: 'S' a folder on the share, 'L' one on the local disk.
struct OrderRow {
  const char* name;
  const char* order;
};

void PrintTo(const OrderRow& c, std::ostream* os) {
  *os << c.name;
}

// How long the share stays stalled while the page keeps asking for the sharing state.
constexpr auto kStallHeld = std::chrono::seconds(30);
// Rounds of requests, one on each folder a round, the company sends meanwhile.
constexpr std::size_t kRequestRounds = 3;

std::string folder_id(std::size_t at) {
  char id[36];
  std::snprintf(id, sizeof id, "lf-%032zx", at + 1);
  return id;
}

// The detail of an event script the notch was handed.
std::optional<Value> event_detail(const std::string& script) {
  constexpr std::string_view kOpen = "{detail:";
  const auto open = script.find(kOpen);
  const auto close = script.rfind("}));");
  if (open == std::string::npos || close == std::string::npos || close < open + kOpen.size()) {
    return std::nullopt;
  }
  auto parsed = support::json::parse(script.substr(open + kOpen.size(), close - open - kOpen.size()));
  return parsed ? std::optional<Value>(std::move(*parsed)) : std::nullopt;
}

// In the child: the page asks for the sharing state again and again for kStallHeld while the share does
// not answer, and the company asks for lists of every folder meanwhile. Tells each thing that was not as
// it should be, a line each, after a first line with the events published and the longest of them in
// milliseconds.
std::string order_in_own_namespace(const OrderRow& row, const fs::path& top) {
  velkor_test::PassThroughShare share;
  if (auto failed = velkor_test::mount_share(share, top / "backing", top / "mount", {"stuck", ""});
      !failed.empty()) {
    return "failed: " + failed;
  }
  const std::string order = row.order;
  auto folders = share_and_local_folders(top);
  {
    auto record = folders->record.lock().value();
    record->saved->folders.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto name = std::string(1, order[i]) + std::to_string(i);
      const auto path = order[i] == 'S' ? top / "mount" / name / "stuck" : top / name;
      record->saved->folders.push_back({folder_id(i), name, path.string()});
    }
  }
  HeadlessService headless(folders, false);
  if (!headless.notch) {
    return "failed: no notch";
  }
  std::vector<ScriptedReply> polls;
  for (std::size_t round = 0; round < kRequestRounds; ++round) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      polls.push_back(ScriptedReply::json(offer("rq-" + std::to_string(round) + "-" + std::to_string(i),
                                                "list", {{"folder_id", folder_id(i)}, {"path", ""}})));
    }
  }
  polls.push_back(ScriptedReply::held());
  auto relay = std::make_shared<ScriptedRelay>();
  relay->script("files/poll", std::move(polls));
  relay->script("files/completed", {ScriptedReply::json("{}")});
  const LoopEnvironment environment{folders, headless.runtime, [] {},
                                    std::shared_ptr<support::runtime::Clock>(
                                        std::shared_ptr<void>(), &support::runtime::SystemClock::instance()),
                                    [] { return std::uint64_t{0}; }};
  ensure_files_poll_task(environment, *relay);

  const auto worker = folders->record.lock().value()->saved->worker;
  const std::string status =
      std::string(kOrigin) + "/__velkor-window__/folders-status/" + std::string(kNonce) + "/" + worker;
  std::ostringstream wrong;
  std::size_t events = 0;
  Clock::duration longest{};
  const auto started = Clock::now();
  while (Clock::now() - started < kStallHeld) {
    const auto asked = Clock::now();
    (void)headless.service.match_folders_window_url(status, kOrigin, kNonce);
    if (!velkor_test::eventually([&] { return headless.app->evaluations_in("notch").size() > events; },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kNeverAnswered))) {
      wrong << "event " << events << " never came\n";
      break;
    }
    longest = std::max(longest, Clock::now() - asked);
    const auto detail = event_detail(headless.app->evaluations_in("notch").back().script);
    ++events;
    if (!detail || (*detail)["folders"].size() != order.size()) {
      wrong << "event " << events << " unreadable\n";
      continue;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto state = (*detail)["folders"][i]["state"].get<std::string>();
      if (state != (order[i] == 'S' ? "missing" : "ready")) {
        wrong << "event " << events << ": " << (*detail)["folders"][i]["name"].get<std::string>() << " "
              << state << "\n";
      }
    }
  }
  if (!relay->wait_for_posts("files/completed", kRequestRounds * order.size(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(kNeverAnswered))) {
    wrong << "not every request was answered\n";
  }
  for (const auto& completed : relay->posts("files/completed")) {
    const auto body = support::json::parse(completed.body).value();
    const auto request = body["request_id"].get<std::string>();
    const auto at = std::stoul(request.substr(request.rfind('-') + 1));
    const auto answer = support::json::parse(body["raw_json"].get<std::string>()).value();
    const bool served = answer.contains("ok") && answer["ok"]["entries"].size() == 1;
    if (served != (order[at] == 'L')) {
      wrong << request << " answered " << body["raw_json"].get<std::string>() << "\n";
    }
  }
  reset_local_folders(*folders);
  share.unmount();
  headless.runtime->shutdown();
  return std::to_string(events) + " " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + "\n" +
         wrong.str();
}

class StalledShareOrderTest : public OverAStalledShare<::testing::TestWithParam<OrderRow>> {};

// Whatever the order, every event shows the local folders ready and those on the stalled share missing,
// and the company's requests on the local folders are served, for as long as the share stalls.
TEST_P(StalledShareOrderTest, LocalFoldersStayReadyAndServed) {
  const auto& row = GetParam();
  const std::string order = row.order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto name = std::string(1, order[i]) + std::to_string(i);
    if (order[i] == 'S') {
      dir_.write("backing/" + name + "/stuck/note.txt", "hola");
    } else {
      dir_.write(name + "/note.txt", "local");
    }
  }

  const auto told = told_by_child([&](const fs::path& top) { return order_in_own_namespace(row, top); });
  ASSERT_TRUE(told);
  std::istringstream lines(*told);
  std::size_t events = 0;
  long longest_ms = 0;
  lines >> events >> longest_ms;
  std::string rest;
  std::getline(lines, rest);
  std::vector<std::string> wrong;
  for (std::string line; std::getline(lines, line);) {
    wrong.push_back(line);
  }
  EXPECT_GT(events, 0U);
  EXPECT_EQ(wrong, std::vector<std::string>{}) << events << " events, the longest " << longest_ms << " ms";
  RecordProperty("events", static_cast<int>(events));
  RecordProperty("longest_event_ms", static_cast<int>(longest_ms));
}

INSTANTIATE_TEST_SUITE_P(Table, StalledShareOrderTest,
                         ::testing::Values(OrderRow{"local first", "LSSSS"}, OrderRow{"local last", "SSSSL"},
                                           OrderRow{"local between", "SSLSS"},
                                           OrderRow{"locals around", "LSSSSL"}),
                         velkor_test::case_name(&OrderRow::name));

class StalledShareTest : public OverAStalledShare<::testing::TestWithParam<StallRow>> {};

TEST_P(StalledShareTest, AnswersWithinTheBoundAndHoldsNoOtherFolder) {
  const auto& row = GetParam();
  dir_.write("backing/a/stuck/note.txt", "hola");
  dir_.write("backing/a/endless/.keep", "");
  dir_.write("b/b.txt", "local");

  const auto told = told_by_child([&](const fs::path& top) { return answer_in_own_namespace(row, top); });
  ASSERT_TRUE(told);
  std::istringstream lines(*told);
  std::string times;
  std::getline(lines, times);
  std::istringstream timing(times);
  long first = -1;
  long second = -1;
  timing >> first >> second;
  ASSERT_GE(first, 0) << "the request on the stalled share was not answered within "
                      << std::chrono::duration_cast<std::chrono::seconds>(kNeverAnswered).count() << " s";
  EXPECT_LT(first, kStalledAnswerBound.count());
  ASSERT_GE(second, 0) << "the local folder's request was not answered after the stalled one";
  EXPECT_LT(second - first, std::chrono::milliseconds(kMaxSearchTime).count());

  std::string outcome;
  std::getline(lines, outcome);
  const auto answer = support::json::parse(outcome).value();
  if (std::string_view(row.expected) == "truncated") {
    EXPECT_EQ(answer["ok"]["truncated"], true) << outcome;
  } else {
    EXPECT_EQ(answer["error"], row.expected) << outcome;
  }
  std::getline(lines, outcome);
  const auto local = support::json::parse(outcome).value();
  ASSERT_TRUE(local.contains("ok")) << outcome;
  ASSERT_EQ(local["ok"]["entries"].size(), 1U) << outcome;
  EXPECT_EQ(local["ok"]["entries"][0]["name"], "b.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StalledShareTest,
    ::testing::Values(StallRow{"search meeting the stalled name", "search", "", "truncated"},
                      StallRow{"read below the stalled name", "read", "stuck/note.txt", "read_failed"},
                      StallRow{"list meeting the stalled name", "list", "", "read_failed"},
                      StallRow{"list of a folder named without end", "list", "endless", "truncated"}),
    velkor_test::case_name(&StallRow::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
