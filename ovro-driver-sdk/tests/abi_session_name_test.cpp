// A session name through the kit's in-process interface is free, live or ending, and a create answers
// by that one record: a live name is refused as the registry refuses a second binding; a name whose
// earlier session was let go of is created and served once that session's calls have returned and its
// end has run (a create waits for that, for a while), or refused as still ending when a call of it
// does not return.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "abi_host.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/authorization.hpp"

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
constexpr std::string_view kEndingHere =
    "the public session is still ending: this create was made from its earlier session's end, which frees "
    "the name once it has returned";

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

// A host's end hook that takes its time, once.
class SlowEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    if (!entered_.exchange(true)) {
      std::this_thread::sleep_for(300ms);
      done_ = true;
    }
    return std::nullopt;
  }
  bool entered() const { return entered_; }
  bool done() const { return done_; }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> done_{false};
};

void while_the_earlier_sessions_end_hooks_run(AbiHost& host) {
  auto hook = std::make_shared<SlowEndHook>();
  host.sessions.register_end_hook(hook);
  AbiSessionHandle* first = nullptr;
  ASSERT_EQ(host.create("desk", &first).first, ABI_STATUS_OK);
  ASSERT_TRUE(served(host, first, 0));
  // The release ends the session on the releasing thread, its end hooks included.
  std::erase(host.sessions_made, first);
  std::jthread releaser([first]() mutable { abi_release_session(&first); });
  ASSERT_TRUE(velkor_test::eventually([&] { return hook->entered(); }, kHostPatience, 1ms));

  AbiSessionHandle* second = nullptr;
  const auto [status, message] = host.create("desk", &second);
  ASSERT_EQ(status, ABI_STATUS_OK) << message;
  // The create waited for the end to run to its end.
  EXPECT_TRUE(hook->done());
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
// the same name is answered at once there, and holds.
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
  if (told.first == ABI_STATUS_OK) {
    // Created: it serves.
    ASSERT_NE(hook->made(), nullptr);
    host.sessions_made.push_back(hook->made());
    EXPECT_TRUE(served(host, hook->made(), 1));
  } else {
    // Refused: the name was indeed still ending beneath the hook, and is free once the release returned.
    EXPECT_EQ(told, (std::pair{AbiStatus{ABI_STATUS_REJECTED}, std::string(kEndingHere)}));
    EXPECT_EQ(hook->made(), nullptr);
    AbiSessionHandle* second = nullptr;
    const auto [status, message] = host.create("desk", &second);
    ASSERT_EQ(status, ABI_STATUS_OK) << message;
    EXPECT_TRUE(served(host, second, 1));
  }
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

// An end hook that lets other threads in while the end runs and, on a road that asks it, creates the
// ended session's name again there, as a host's hook may: what each create was told is kept, and the
// sessions it made are handed to the test to let go of.
class ChurnEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  ChurnEndHook(const AbiHost& host, std::string name, std::string transport, bool recreate)
      : host_(host), name_(std::move(name)), transport_(std::move(transport)), recreate_(recreate) {}
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    std::this_thread::yield();
    if (recreate_.load()) {
      AbiSessionHandle* made = nullptr;
      auto told = host_.create_unkept(name_, &made, transport_);
      std::lock_guard lock(mutex_);
      told_.push_back(std::move(told));
      if (made != nullptr) {
        made_.push_back(made);
      }
    }
    return std::nullopt;
  }
  // The host is done with the name: later ends (the host's own let-go) create nothing.
  void stop() { recreate_ = false; }
  // What the creates made since the last look were told, and the sessions they made.
  std::pair<std::vector<std::pair<AbiStatus, std::string>>, std::vector<AbiSessionHandle*>> take() {
    std::lock_guard lock(mutex_);
    return {std::exchange(told_, {}), std::exchange(made_, {})};
  }

 private:
  const AbiHost& host_;
  std::string name_;
  std::string transport_;
  std::atomic<bool> recreate_;
  std::mutex mutex_;
  std::vector<std::pair<AbiStatus, std::string>> told_;
  std::vector<AbiSessionHandle*> made_;
};

constexpr int kChurnRounds = 2'000;

// One way a name is churned.
struct ChurnRoad {
  std::string name;
  // The public name churned, and every session's transport (empty: a fresh one each).
  std::string session;
  std::string transport;
  // Each session's end hook creates the name again.
  bool recreate_from_end_hook = false;
  // A handle ended by end_session is held until the next session of the name has served a call.
  bool keep_ended_handle = false;
};

void PrintTo(const ChurnRoad& c, std::ostream* os) {
  *os << c.name;
}

bool answered_as_served(const Completion& done) {
  return done.status == ABI_STATUS_OK && done.text.find("served") != std::string::npos &&
         done.text.find("isError") == std::string::npos;
}

// One name churned: create, a served call, a call waiting at the gate, its cancel racing the session's
// end (end_session or the host's release, in a seeded order), and the next create. Every create must
// be served at its first call (the reserved name, whose calls the core admits under no session, answers
// each first call as it answered the first): no earlier call is left running for it to be refused over.
// A create from an end hook is answered at once with the name's true state; on the roads that hold an
// ended handle until the next session serves, letting go of it leaves that session's name live: a
// create then is refused as already bound.
void churn(AbiHost& host, const ChurnRoad& road) {
  auto hook =
      std::make_shared<ChurnEndHook>(host, road.session, road.transport, road.recreate_from_end_hook);
  host.sessions.register_end_hook(hook);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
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
  for (int round = 0; round < kChurnRounds && refused + unserved + mistold < 5; ++round) {
    const int id = round * 5;
    AbiSessionHandle* session = nullptr;
    const auto [status, message] = host.create_unkept(road.session, &session, road.transport);
    if (status != ABI_STATUS_OK) {
      ADD_FAILURE() << "round " << round << ": create refused with " << status << ": " << message;
      ++refused;
      continue;
    }
    AbiOperationHandle* first = testing::submit_call(session, host.completions, id, "get_cursor_position");
    if (!host.completions->await(id, kHostPatience)) {
      ADD_FAILURE() << "round " << round << ": the first call never completed";
      return;
    }
    if (const Completion done = host.completions->get(id); !first_call_answered(done)) {
      ADD_FAILURE() << "round " << round << ": the first call was not served: " << done.status << " "
                    << done.text;
      ++unserved;
    }
    abi_release_operation(first);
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
      AbiOperationHandle* again =
          testing::submit_call(session, host.completions, id + 3, "get_cursor_position");
      if (!host.completions->await(id + 3, kHostPatience)) {
        ADD_FAILURE() << "round " << round << ": the call after the earlier handle went never completed";
        return;
      }
      if (const Completion done = host.completions->get(id + 3); !first_call_answered(done)) {
        ADD_FAILURE() << "round " << round << ": not served once the earlier handle went: " << done.status
                      << " " << done.text;
        ++unserved;
      }
      abi_release_operation(again);
    }

    AbiOperationHandle* waiting = testing::submit_call(session, host.completions, id + 1,
                                                       "get_accessibility_tree", R"({"window_id":5})");
    const int order = static_cast<int>(random() % 3);
    AbiOperationHandle* end = nullptr;
    {
      // The cancel races the end from a thread of its own.
      std::jthread canceller([waiting] { abi_cancel_operation(waiting); });
      if (order == 0) {
        end = testing::submit_call(session, host.completions, id + 2, "end_session");
      } else if (order == 1) {
        abi_release_session(&session);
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
    if (end != nullptr && road.keep_ended_handle) {
      kept = session;
    } else {
      abi_release_session(&session);
    }
    auto [told, made] = hook->take();
    hook_creates += static_cast<int>(told.size());
    for (const auto& answer : told) {
      if (answer != std::pair{AbiStatus{ABI_STATUS_REJECTED}, std::string(kEndingHere)}) {
        ADD_FAILURE() << "round " << round << ": the end hook's create was told " << answer.first << ": "
                      << answer.second;
        ++mistold;
      }
    }
    for (auto* session_made : made) {
      abi_release_session(&session_made);
    }
  }
  abi_release_session(&kept);
  hook->stop();
  for (auto* session_made : hook->take().second) {
    abi_release_session(&session_made);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(unserved, 0);
  EXPECT_EQ(mistold, 0);
  if (road.recreate_from_end_hook) {
    EXPECT_GT(hook_creates, 0) << "no end hook ran";
  }
}

TEST(SessionNameChurn, EveryCreateServesItsFirstCall) {
  AbiHost host;
  churn(host, ChurnRoad{.name = "generated transports", .session = "desk"});
}

class SessionNameChurnRoad : public ::testing::TestWithParam<ChurnRoad> {};

TEST_P(SessionNameChurnRoad, EveryCreateServesItsFirstCallAndNoHandleMarksAnotherSessionsName) {
  AbiHost host;
  churn(host, GetParam());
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
                                .keep_ended_handle = true}),
    velkor_test::case_name(&ChurnRoad::name));

}  // namespace
}  // namespace ovro_driver_sdk
