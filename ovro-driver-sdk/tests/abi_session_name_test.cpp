// A session name through the kit's in-process interface is free, live or ending, and a create answers
// by that one record: a live name is refused as the registry refuses a second binding; a name whose
// earlier session was let go of is created and served once that session's calls have returned (a
// create waits for that, for a while), or refused as still ending when a call of it does not return.
// The earlier session's end hooks run once its name is free: a create they wait for, on any thread, is
// served at once. A session whose authorization expired or idled out holds no live name: a create of
// it is served while its old handle is still held, and that handle then ends nothing of the new one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "abi_host.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/authorization.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk {
namespace {

using testing::AbiHost;
using testing::Completion;
using testing::kHostPatience;
using namespace std::chrono_literals;

const std::string kAlreadyBound = std::string(ovro_driver_core::session_authorization_error_message(
    ovro_driver_core::SessionAuthorizationError::session_already_bound));
constexpr std::string_view kStillEnding =
    "the public session is still ending: a call of its earlier session has not returned; create it again "
    "once that call has returned";

// Whether a call of the session is served: completed, not refused.
bool served(AbiHost& host, AbiSessionHandle* session, int id) {
  host.submit(session, id, "get_cursor_position");
  const Completion done = host.completed(id);
  EXPECT_EQ(done.status, ABI_STATUS_OK) << done.text;
  EXPECT_NE(done.text.find("served"), std::string::npos) << done.text;
  EXPECT_EQ(done.text.find("isError"), std::string::npos) << done.text;
  return done.status == ABI_STATUS_OK && done.text.find("served") != std::string::npos &&
         done.text.find("isError") == std::string::npos;
}

void live_before_its_first_call(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  AbiSessionHandle* second = nullptr;
  EXPECT_EQ(host.create("desk", &second), (std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}));
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(served(host, first, 0));
}

void live_after_a_call(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  AbiSessionHandle* second = nullptr;
  EXPECT_EQ(host.create("desk", &second), (std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}));
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(served(host, first, 1));
}

// The host cancels the call, receives its completion, lets go of everything and creates the name again.
void after_a_cancel(AbiHost& host, std::string_view tool) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  AbiOperationHandle* waiting = host.submit(first, 0, tool, R"({"window_id":5})");
  ASSERT_TRUE(host.entered(1));
  abi_cancel_operation(waiting);
  ASSERT_EQ(host.completed(0).status, ABI_STATUS_CANCELLED);
  std::erase(host.operations, waiting);
  abi_release_operation(waiting);
  host.release(first);

  AbiSessionHandle* second = nullptr;
  const auto [status, message] = host.create("desk", &second);
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  EXPECT_TRUE(served(host, second, 1));
}

void after_a_cancel_of_a_tool_slow_to_let_go(AbiHost& host) {
  after_a_cancel(host, "get_desktop_state");
}

void after_a_cancel_of_a_tool_that_lets_go_at_once(AbiHost& host) {
  after_a_cancel(host, "get_accessibility_tree");
}

// A host's end hook that waits, once, at the host's gate until the test opens it.
class GatedEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  explicit GatedEndHook(std::shared_ptr<testing::Gate> gate) : gate_(std::move(gate)) {}
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    if (!fired_.exchange(true)) {
      gate_->wait({}, true);
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<testing::Gate> gate_;
  std::atomic<bool> fired_{false};
};

// The release ends the session on the releasing thread, its end hooks included; the name is free before
// they run: a create while the hook is held is served at once.
void while_the_earlier_sessions_end_hooks_run(AbiHost& host) {
  host.sessions.register_end_hook(std::make_shared<GatedEndHook>(host.gate));
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  std::erase(host.sessions_made, first);
  std::jthread releaser([first]() mutable { abi_release_session(&first); });
  ASSERT_TRUE(host.entered(1));

  AbiSessionHandle* second = nullptr;
  const auto [status, message] = host.create("desk", &second);
  host.gate->release();
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  EXPECT_TRUE(served(host, second, 1));
}

// A call of the earlier session ignores its stop: the name stays ending until it returns.
void while_a_call_of_the_ended_session_hangs(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("work", &first).first, ABI_STATUS_OK);
  host.submit(first, 0, "get_window_state", R"({"window_id":5})");
  ASSERT_TRUE(host.entered(1));
  host.submit(first, 1, "end_session");
  ASSERT_EQ(host.completed(1).status, ABI_STATUS_OK);

  AbiSessionHandle* early = nullptr;
  EXPECT_EQ(host.create("work", &early),
            (std::pair{AbiStatus{ABI_STATUS_REJECTED}, std::string(kStillEnding)}));
  EXPECT_EQ(early, nullptr);

  // Once the call returns, the name is free: created and served.
  host.gate->release();
  ASSERT_EQ(host.completed(0).status, ABI_STATUS_OK);
  AbiSessionHandle* second = nullptr;
  const auto [status, message] = host.create("work", &second);
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  EXPECT_TRUE(served(host, second, 2));
}

void while_a_call_of_the_released_session_hangs(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("work", &first).first, ABI_STATUS_OK);
  AbiOperationHandle* hanging = host.submit(first, 0, "get_window_state", R"({"window_id":5})");
  ASSERT_TRUE(host.entered(1));
  abi_cancel_operation(hanging);
  ASSERT_EQ(host.completed(0).status, ABI_STATUS_CANCELLED);
  host.release(first);

  AbiSessionHandle* early = nullptr;
  EXPECT_EQ(host.create("work", &early),
            (std::pair{AbiStatus{ABI_STATUS_REJECTED}, std::string(kStillEnding)}));
  EXPECT_EQ(early, nullptr);

  host.gate->release();
  AbiSessionHandle* second = nullptr;
  const auto [status, message] = host.create("work", &second);
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  EXPECT_TRUE(served(host, second, 1));
}

// The reserved name is a name like any other to its host: let go of, it is created again as at first.
void the_reserved_name_released_and_created_again(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  const auto answer = host.create("default", &first);
  ASSERT_EQ(answer.first, ABI_STATUS_OK) << answer.second;
  AbiSessionHandle* early = nullptr;
  EXPECT_EQ(host.create("default", &early), (std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}));
  host.release(first);
  AbiSessionHandle* second = nullptr;
  EXPECT_EQ(host.create("default", &second), answer);
  EXPECT_NE(second, nullptr);
}

// A host's end hook that creates the ended session's name again, once, and keeps what it was told.
class RecreatingEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  RecreatingEndHook(const AbiHost& host, std::string name) : host_(host), name_(std::move(name)) {}
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    if (!fired_.exchange(true)) {
      AbiSessionHandle* made = nullptr;
      auto told = host_.create_unkept(name_, &made);
      std::lock_guard lock(mutex_);
      told_ = std::move(told);
      made_ = made;
      thread_ = std::this_thread::get_id();
    }
    return std::nullopt;
  }
  std::pair<AbiStatus, std::string> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  AbiSessionHandle*& made() { return made_; }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  const AbiHost& host_;
  std::string name_;
  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  std::pair<AbiStatus, std::string> told_;
  AbiSessionHandle* made_ = nullptr;
  std::thread::id thread_;
};

// The host's release ends the session on the releasing thread, end hooks included: a hook's create of
// the same name there is served, the name being free before the hooks run.
void from_an_end_hook_on_the_releasing_thread(AbiHost& host) {
  auto hook = std::make_shared<RecreatingEndHook>(host, "desk");
  host.sessions.register_end_hook(hook);
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  std::erase(host.sessions_made, first);
  std::atomic<bool> released{false};
  std::thread::id releasing;
  std::jthread releaser([&, first]() mutable {
    releasing = std::this_thread::get_id();
    abi_release_session(&first);
    released = true;
  });
  ASSERT_TRUE(velkor_test::eventually([&] { return released.load(); }, kHostPatience, 1ms));
  releaser.join();
  EXPECT_EQ(hook->thread(), releasing);
  const auto told = hook->told();
  ASSERT_EQ(told.first, ABI_STATUS_OK) << told.second;
  ASSERT_NE(hook->made(), nullptr);
  host.sessions_made.push_back(hook->made());
  EXPECT_TRUE(served(host, hook->made(), 1));
}

// Session 1 on an explicit transport ended by end_session, its handle still held; session 2 of the same
// name and transport is created and served. Releasing session 1's handle leaves session 2's name live.
void after_an_old_handle_of_the_same_transport_is_released(AbiHost& host) {
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first, "tr-1").first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  host.submit(first, 1, "end_session");
  ASSERT_EQ(host.completed(1).status, ABI_STATUS_OK);
  AbiSessionHandle* second = nullptr;
  {
    const auto [status, message] = host.create("desk", &second, "tr-1");
    ASSERT_EQ(status, ABI_STATUS_OK) << message;
  }
  ASSERT_TRUE(served(host, second, 2));
  host.release(first);

  AbiSessionHandle* third = nullptr;
  EXPECT_EQ(host.create("desk", &third, "tr-1"), (std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}));
  EXPECT_EQ(third, nullptr);
  EXPECT_TRUE(served(host, second, 3));
  // Session 2's own release frees the name.
  host.release(second);
  const auto [status, message] = host.create("desk", &third, "tr-1");
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  EXPECT_TRUE(served(host, third, 4));
}

struct CreateCase {
  std::string name;
  void (*run)(AbiHost&);
  // How long a create waits for an ending name: the rows whose earlier call never returns by itself
  // refuse after a short wait; the others must not be refused at all.
  std::chrono::milliseconds ending_wait = kEndingSessionWait;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionNameCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(SessionNameCreate, ServesItsCallsOrIsRefusedWithTheTrueReason) {
  AbiHost host(GetParam().ending_wait);
  GetParam().run(host);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionNameCreate,
    ::testing::Values(
        CreateCase{"against a live session before its first call", live_before_its_first_call},
        CreateCase{"against a live session after a call", live_after_a_call},
        CreateCase{"after a cancel of a tool slow to let go", after_a_cancel_of_a_tool_slow_to_let_go},
        CreateCase{"after a cancel of a tool that lets go at once",
                   after_a_cancel_of_a_tool_that_lets_go_at_once},
        CreateCase{"while the earlier session's end hooks run", while_the_earlier_sessions_end_hooks_run},
        CreateCase{"while a call of the ended session hangs", while_a_call_of_the_ended_session_hangs, 100ms},
        CreateCase{"while a call of the released session hangs", while_a_call_of_the_released_session_hangs,
                   100ms},
        CreateCase{"the reserved name released and created again", the_reserved_name_released_and_created_again},
        CreateCase{"from an end hook on the releasing thread", from_an_end_hook_on_the_releasing_thread},
        CreateCase{"after an old handle of the same transport is released",
                   after_an_old_handle_of_the_same_transport_is_released}),
    velkor_test::case_name(&CreateCase::name));

// Every runtime of a process keeps its sessions in one registry: each runtime's reserved name is a name
// of its own there, as its other names are.
TEST(SessionNameReserved, EachRuntimeHoldsItsOwn) {
  AbiHost first;
  AbiHost second(kEndingSessionWait, &first.sessions);
  for (const std::string name : {"default", "desk"}) {
    AbiSessionHandle* in_first = nullptr;
    ASSERT_EQ(first.create(name, &in_first).first, ABI_STATUS_OK);
    AbiSessionHandle* in_second = nullptr;
    const auto [status, message] = second.create(name, &in_second);
    EXPECT_EQ(status, ABI_STATUS_OK) << name << ": " << message;
  }
}

// How long an end, and a create made from it, may take: nothing they do waits on the other. A create
// that waited on the end it serves would be held for the whole wait on an ending name (10 s).
constexpr auto kAnsweredWithin = 2s;

// A host's end hook that, once for each ended name it was given, hands the create of another name to a
// worker thread and joins it. With `meet` above 1, each such end first waits (for a while) until that
// many ends are in the hook, so that they overlap.
class HandingEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  struct Answer {
    std::pair<AbiStatus, std::string> told;
    AbiSessionHandle* made = nullptr;
  };

  HandingEndHook(const AbiHost& host, std::map<std::string, std::string> creates, int meet = 1)
      : host_(host), creates_(std::move(creates)), meet_(meet) {}

  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view key) override {
    std::string name;
    {
      std::unique_lock lock(mutex_);
      auto it = creates_.find(std::string(ovro_driver_core::session_label_for_observer(key)));
      if (it == creates_.end()) {
        return std::nullopt;
      }
      name = it->second;
      creates_.erase(it);
      ++entered_;
      changed_.notify_all();
      velkor_test::wait_until(changed_, lock, kHostPatience, [&] { return entered_ >= meet_; });
    }
    Answer answer;
    std::thread worker([&] { answer.told = host_.create_unkept(name, &answer.made); });
    worker.join();
    {
      std::lock_guard lock(mutex_);
      answers_.emplace(name, std::move(answer));
    }
    changed_.notify_all();
    return std::nullopt;
  }

  // What the create of `name` was told, once it was told within the patience given.
  std::optional<Answer> answer(const std::string& name, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!velkor_test::wait_until(changed_, lock, patience, [&] { return answers_.contains(name); })) {
      return std::nullopt;
    }
    return answers_.at(name);
  }

 private:
  const AbiHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> creates_;
  int meet_;
  int entered_ = 0;
  std::map<std::string, Answer> answers_;
};

// Each create the hook made was answered in time and made a session that serves; the host keeps it.
void hooks_creates_served(AbiHost& host, HandingEndHook& hook, const std::vector<std::string>& names,
                          int first_id) {
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto answer = hook.answer(name, kAnsweredWithin);
    ASSERT_TRUE(answer.has_value()) << "the hook's create was not answered within 2 s";
    ASSERT_EQ(answer->told.first, ABI_STATUS_OK) << answer->told.second;
    ASSERT_NE(answer->made, nullptr);
    host.sessions_made.push_back(answer->made);
    EXPECT_TRUE(served(host, answer->made, first_id++));
  }
}

// A session the host lets go of on a thread of its own.
struct Release {
  explicit Release(AbiHost& host, AbiSessionHandle* session) {
    std::erase(host.sessions_made, session);
    thread = std::jthread([session, done = done]() mutable {
      abi_release_session(&session);
      *done = true;
    });
  }
  // Whether the release returned within the time an end may take.
  bool answered() const {
    return velkor_test::eventually([&] { return done->load(); }, kAnsweredWithin, 1ms);
  }
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
};

// The end runs on the releasing thread; its hook hands the create of the same name to a worker.
void a_hook_that_hands_the_create_to_a_worker_it_joins(AbiHost& host) {
  auto hook = std::make_shared<HandingEndHook>(host, std::map<std::string, std::string>{{"desk", "desk"}});
  host.sessions.register_end_hook(hook);
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  const Release release(host, first);
  EXPECT_TRUE(release.answered()) << "the release was held past 2 s";
  hooks_creates_served(host, *hook, {"desk"}, 1);
}

// Let go of while a call runs: the end runs on that call's thread when it returns, before its
// completion is delivered.
void the_end_on_a_calls_thread(AbiHost& host) {
  auto hook = std::make_shared<HandingEndHook>(host, std::map<std::string, std::string>{{"desk", "desk"}});
  host.sessions.register_end_hook(hook);
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  host.submit(first, 0, "get_accessibility_tree", R"({"window_id":5})");
  ASSERT_TRUE(host.entered(1));
  host.release(first);
  host.gate->release();
  EXPECT_TRUE(host.completions->await(0, kAnsweredWithin)) << "the call's completion was held past 2 s";
  hooks_creates_served(host, *hook, {"desk"}, 1);
}

// Two sessions let go of at once; the end hook of each, once both are in it, creates the other's name.
void two_ends_whose_hooks_create_each_others_name(AbiHost& host) {
  auto hook = std::make_shared<HandingEndHook>(
      host, std::map<std::string, std::string>{{"left", "right"}, {"right", "left"}}, 2);
  host.sessions.register_end_hook(hook);
  AbiSessionHandle* left = nullptr;
  AbiSessionHandle* right = nullptr;
  ASSERT_EQ(host.create("left", &left).first, ABI_STATUS_OK);
  ASSERT_EQ(host.create("right", &right).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, left, 0));
  ASSERT_TRUE(served(host, right, 1));
  const Release left_release(host, left);
  const Release right_release(host, right);
  EXPECT_TRUE(left_release.answered()) << "left's release was held past 2 s";
  EXPECT_TRUE(right_release.answered()) << "right's release was held past 2 s";
  hooks_creates_served(host, *hook, {"left", "right"}, 2);
}

struct EndCase {
  std::string name;
  void (*run)(AbiHost&);
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionEndCreate : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEndCreate, EachEndAndEachCreateOfItsHooksIsAnsweredAndEveryNameServes) {
  AbiHost host;
  GetParam().run(host);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionEndCreate,
    ::testing::Values(EndCase{"a hook that hands the create to a worker it joins",
                              a_hook_that_hands_the_create_to_a_worker_it_joins},
                      EndCase{"the end on a call's thread", the_end_on_a_calls_thread},
                      EndCase{"two ends whose hooks create each other's name",
                              two_ends_whose_hooks_create_each_others_name}),
    velkor_test::case_name(&EndCase::name));

// A session whose authorization ran out, in the way a row names, while its handle is still held.
struct LapseCase {
  std::string name;
  testing::SessionTimes times;
  // Brings the session past its lifetime or its idle time, on the host's clock.
  void (*lapse)(support::runtime::ManualClock& clock, AbiHost& host, AbiSessionHandle* session);
};

void PrintTo(const LapseCase& c, std::ostream* os) {
  *os << c.name;
}

// Kept busy past its two-second lifetime: a call in the middle keeps it from idling out.
void past_its_lifetime(support::runtime::ManualClock& clock, AbiHost& host, AbiSessionHandle* session) {
  clock.advance(1200ms);
  EXPECT_TRUE(served(host, session, 1));
  clock.advance(1200ms);
}

void idled_out(support::runtime::ManualClock& clock, AbiHost&, AbiSessionHandle*) {
  clock.advance(1500ms);
}

class LapsedSessionName : public ::testing::TestWithParam<LapseCase> {};

TEST_P(LapsedSessionName, IsCreatedAgainWhileItsHandleIsHeldWhichThenEndsNothingOfTheNewSession) {
  support::runtime::ManualClock clock;
  AbiHost host(kEndingSessionWait, nullptr, clock);
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first, {}, GetParam().times).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  GetParam().lapse(clock, host, first);
  host.submit(first, 2, "get_cursor_position");
  const Completion refused = host.completed(2);
  EXPECT_NE(refused.text.find("authorization context expired"), std::string::npos) << refused.text;

  AbiSessionHandle* second = nullptr;
  {
    const auto [status, message] = host.create("desk", &second);
    ASSERT_EQ(status, ABI_STATUS_OK) << message;
  }
  EXPECT_TRUE(served(host, second, 3));
  host.release(first);
  EXPECT_TRUE(served(host, second, 4));
  AbiSessionHandle* third = nullptr;
  EXPECT_EQ(host.create("desk", &third), (std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}));
  EXPECT_EQ(third, nullptr);
  EXPECT_TRUE(served(host, second, 5));
}

INSTANTIATE_TEST_SUITE_P(Table, LapsedSessionName,
                         ::testing::Values(LapseCase{"past its lifetime", {2, 2}, past_its_lifetime},
                                           LapseCase{"idled out", {600, 1}, idled_out}),
                         velkor_test::case_name(&LapseCase::name));

// An end hook that lets other threads in while the end runs and, armed, creates the ended session's
// name again, once, on the end's thread or on a worker thread it joins, as a host's hook may: what each
// create was told is kept, and the sessions it made are handed to the test to serve and let go of.
class ChurnEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  ChurnEndHook(const AbiHost& host, std::string name, std::string transport, bool on_worker)
      : host_(host), name_(std::move(name)), transport_(std::move(transport)), on_worker_(on_worker) {}
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    std::this_thread::yield();
    if (armed_.exchange(false)) {
      AbiSessionHandle* made = nullptr;
      std::pair<AbiStatus, std::string> told;
      if (on_worker_) {
        std::thread worker([&] { told = host_.create_unkept(name_, &made, transport_); });
        worker.join();
      } else {
        told = host_.create_unkept(name_, &made, transport_);
      }
      std::lock_guard lock(mutex_);
      told_.push_back(std::move(told));
      if (made != nullptr) {
        made_.push_back(made);
      }
    }
    return std::nullopt;
  }
  // The next end creates the name again.
  void arm() { armed_ = true; }
  // What the creates made since the last look were told, and the sessions they made.
  std::pair<std::vector<std::pair<AbiStatus, std::string>>, std::vector<AbiSessionHandle*>> take() {
    std::lock_guard lock(mutex_);
    return {std::exchange(told_, {}), std::exchange(made_, {})};
  }
  bool told_since_last_look() {
    std::lock_guard lock(mutex_);
    return !told_.empty();
  }

 private:
  const AbiHost& host_;
  std::string name_;
  std::string transport_;
  bool on_worker_;
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::vector<std::pair<AbiStatus, std::string>> told_;
  std::vector<AbiSessionHandle*> made_;
};

constexpr int kChurnRounds = 2'000;

// How a churned session stops acting: ended (by end_session or its host's release, in a seeded order),
// or lapsed with its handle held, past its lifetime or idle too long.
enum class Lapse : std::uint8_t { never, lifetime, idle };

// One way a name is churned.
struct ChurnRoad {
  std::string name;
  // The public name churned, and every session's transport (empty: a fresh one each).
  std::string session;
  std::string transport;
  // Each session's end hook creates the name again (on a worker thread it joins, when asked).
  bool recreate_from_end_hook = false;
  bool hook_hands_to_worker = false;
  // A handle ended by end_session is held until the next session of the name has served a call.
  bool keep_ended_handle = false;
  Lapse lapse = Lapse::never;
};

void PrintTo(const ChurnRoad& c, std::ostream* os) {
  *os << c.name;
}

bool answered_as_served(const Completion& done) {
  return done.status == ABI_STATUS_OK && done.text.find("served") != std::string::npos &&
         done.text.find("isError") == std::string::npos;
}

testing::SessionTimes churned_times(Lapse lapse) {
  switch (lapse) {
    case Lapse::lifetime:
      return {.ttl_seconds = 2, .idle_ttl_seconds = 2};
    case Lapse::idle:
      return {.ttl_seconds = 600, .idle_ttl_seconds = 1};
    case Lapse::never:
      break;
  }
  return {};
}

// One name churned: create, a served call, a call waiting at the gate, its cancel racing the session's
// end (end_session or the host's release, in a seeded order) or its lapse, and the next create. Every
// create must be served at its first call (the reserved name, whose calls the core admits under no
// session, answers each first call as it answered the first): no earlier call is left running for it to
// be refused over, and a lapsed session holds no live name. A create from an end hook is served: the
// name is free before the hooks run. On the roads that hold an ended or lapsed handle until the next
// session serves, letting go of it leaves that session's name live: a create then is refused as
// already bound.
void churn(AbiHost& host, support::runtime::ManualClock& clock, const ChurnRoad& road) {
  auto hook = std::make_shared<ChurnEndHook>(host, road.session, road.transport, road.hook_hands_to_worker);
  host.sessions.register_end_hook(hook);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const testing::SessionTimes times = churned_times(road.lapse);
  int refused = 0;
  int unserved = 0;
  int mistold = 0;
  int hook_creates = 0;
  std::optional<Completion> first_answer;
  AbiSessionHandle* kept = nullptr;
  const auto first_call_answered = [&](const Completion& done) {
    if (road.session == "default") {
      if (!first_answer) {
        first_answer = done;
      }
      return done.status == first_answer->status && done.text == first_answer->text;
    }
    return answered_as_served(done);
  };
  // A call of the session, answered as its first call was; false when the round cannot go on.
  const auto serve = [&](AbiSessionHandle* session, int id, int round, std::string_view what) {
    AbiOperationHandle* call = testing::submit_call(session, host.completions, id, "get_cursor_position");
    if (!host.completions->await(id, kHostPatience)) {
      ADD_FAILURE() << "round " << round << ": " << what << " never completed";
      return false;
    }
    if (const Completion done = host.completions->get(id); !first_call_answered(done)) {
      ADD_FAILURE() << "round " << round << ": " << what << " was not served: " << done.status << " "
                    << done.text;
      ++unserved;
    }
    abi_release_operation(call);
    return true;
  };
  for (int round = 0; round < kChurnRounds && refused + unserved + mistold < 5; ++round) {
    const int id = round * 6;
    AbiSessionHandle* session = nullptr;
    const auto [status, message] = host.create_unkept(road.session, &session, road.transport, times);
    if (status != ABI_STATUS_OK) {
      ADD_FAILURE() << "round " << round << ": create refused with " << status << ": " << message;
      ++refused;
      continue;
    }
    if (!serve(session, id, round, "the first call")) {
      return;
    }
    if (kept != nullptr) {
      // The earlier session's handle goes while this one is live: the name is still this one's, and it
      // still serves.
      abi_release_session(&kept);
      AbiSessionHandle* extra = nullptr;
      if (const auto answer = host.create_unkept(road.session, &extra, road.transport);
          answer != std::pair{AbiStatus{ABI_STATUS_REJECTED}, kAlreadyBound}) {
        ADD_FAILURE() << "round " << round << ": a create of the live name was told " << answer.first << ": "
                      << answer.second;
        ++mistold;
        abi_release_session(&extra);
      }
      if (!serve(session, id + 3, round, "the call after the earlier handle went")) {
        return;
      }
    }
    if (road.lapse == Lapse::lifetime) {
      // Half its lifetime: the waiting call's admission keeps it from idling out.
      clock.advance(std::chrono::seconds(times.ttl_seconds) / 2);
    }
    if (road.recreate_from_end_hook) {
      hook->arm();
    }

    const int entered_before = host.gate->read([&] { return host.gate->entered; });
    AbiOperationHandle* waiting = testing::submit_call(session, host.completions, id + 1,
                                                       "get_accessibility_tree", R"({"window_id":5})");
    // The waiting call's admission counts as activity: the session lapses only once that is behind it.
    if (road.lapse != Lapse::never &&
        !velkor_test::eventually([&] { return host.gate->read([&] { return host.gate->entered; }) > entered_before; },
                                 kHostPatience, 1ms)) {
      ADD_FAILURE() << "round " << round << ": the waiting call never reached its tool";
      return;
    }
    const int order = road.lapse != Lapse::never ? 3 : static_cast<int>(random() % 3);
    AbiOperationHandle* end = nullptr;
    {
      // The cancel races the end, or the lapse, from a thread of its own.
      std::jthread canceller([waiting] { abi_cancel_operation(waiting); });
      if (order == 0) {
        end = testing::submit_call(session, host.completions, id + 2, "end_session");
      } else if (order == 1) {
        abi_release_session(&session);
      } else if (order == 3) {
        // The rest of its lifetime, or its whole idle time.
        clock.advance(road.lapse == Lapse::lifetime ? std::chrono::seconds(times.ttl_seconds) / 2
                                                    : std::chrono::seconds(times.idle_ttl_seconds));
      }
    }
    if (order == 2) {
      end = testing::submit_call(session, host.completions, id + 2, "end_session");
    }
    // The host holds every completion before it lets go and creates the name again.
    for (int k = 1; k <= (end != nullptr ? 2 : 1); ++k) {
      if (!host.completions->await(id + k, kHostPatience)) {
        ADD_FAILURE() << "round " << round << ": call " << k << " never completed";
        return;
      }
    }
    abi_release_operation(waiting);
    abi_release_operation(end);
    if ((end != nullptr && road.keep_ended_handle) || order == 3) {
      kept = session;
    } else {
      abi_release_session(&session);
    }
    if (road.recreate_from_end_hook) {
      // The end ran on the thread of the session's last call or of its release; its hook's create is
      // served, and let go of before the next round.
      if (!velkor_test::eventually([&] { return hook->told_since_last_look(); }, kHostPatience, 1ms)) {
        ADD_FAILURE() << "round " << round << ": no end hook created the name";
        return;
      }
      auto [told, made] = hook->take();
      hook_creates += static_cast<int>(told.size());
      for (const auto& answer : told) {
        if (answer.first != ABI_STATUS_OK) {
          ADD_FAILURE() << "round " << round << ": the end hook's create was told " << answer.first << ": "
                        << answer.second;
          ++mistold;
        }
      }
      for (auto* session_made : made) {
        if (!serve(session_made, id + 4, round, "the end hook's session's call")) {
          return;
        }
        abi_release_session(&session_made);
      }
    }
  }
  abi_release_session(&kept);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(unserved, 0);
  EXPECT_EQ(mistold, 0);
  if (road.recreate_from_end_hook) {
    EXPECT_GT(hook_creates, 0) << "no end hook ran";
  }
}

TEST(SessionNameChurn, EveryCreateServesItsFirstCall) {
  support::runtime::ManualClock clock;
  AbiHost host(kEndingSessionWait, nullptr, clock);
  churn(host, clock, ChurnRoad{.name = "generated transports", .session = "desk"});
}

class SessionNameChurnRoad : public ::testing::TestWithParam<ChurnRoad> {};

TEST_P(SessionNameChurnRoad, EveryCreateServesItsFirstCallAndNoHandleMarksAnotherSessionsName) {
  support::runtime::ManualClock clock;
  AbiHost host(kEndingSessionWait, nullptr, clock);
  churn(host, clock, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionNameChurnRoad,
    ::testing::Values(ChurnRoad{.name = "the reserved name", .session = "default", .keep_ended_handle = true},
                      ChurnRoad{.name = "creates from end hooks",
                                .session = "desk",
                                .recreate_from_end_hook = true,
                                .keep_ended_handle = true},
                      ChurnRoad{.name = "an explicit transport",
                                .session = "desk",
                                .transport = "tr-1",
                                .keep_ended_handle = true},
                      ChurnRoad{.name = "creates from end hooks on an explicit transport",
                                .session = "desk",
                                .transport = "tr-1",
                                .recreate_from_end_hook = true,
                                .keep_ended_handle = true},
                      ChurnRoad{.name = "creates handed by end hooks to a worker",
                                .session = "desk",
                                .recreate_from_end_hook = true,
                                .hook_hands_to_worker = true,
                                .keep_ended_handle = true},
                      ChurnRoad{.name = "creates handed by end hooks to a worker on an explicit transport",
                                .session = "desk",
                                .transport = "tr-1",
                                .recreate_from_end_hook = true,
                                .hook_hands_to_worker = true,
                                .keep_ended_handle = true},
                      ChurnRoad{.name = "lapsed past their lifetime", .session = "desk", .lapse = Lapse::lifetime},
                      ChurnRoad{.name = "lapsed past their lifetime on an explicit transport",
                                .session = "desk",
                                .transport = "tr-1",
                                .lapse = Lapse::lifetime},
                      ChurnRoad{.name = "idled out", .session = "desk", .lapse = Lapse::idle},
                      ChurnRoad{.name = "idled out on an explicit transport",
                                .session = "desk",
                                .transport = "tr-1",
                                .lapse = Lapse::idle}),
    velkor_test::case_name(&ChurnRoad::name));

}  // namespace
}  // namespace ovro_driver_sdk
