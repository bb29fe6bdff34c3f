// A session name through the kit's in-process interface is free, live or ending, and a create answers
// by that one record: a live name is refused as the registry refuses a second binding; a name whose
// earlier session was let go of is created and served once that session's calls have returned and its
// end has run (a create waits for that, for a while), or refused as still ending when a call of it
// does not return.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
                   100ms}),
    velkor_test::case_name(&CreateCase::name));

// An end hook that lets other threads in while the end runs.
class YieldingEndHook final : public ovro_driver_core::SessionEndHook {
 public:
  std::optional<ovro_driver_core::SessionEndSummary> ended(std::string_view) override {
    std::this_thread::yield();
    return std::nullopt;
  }
};

constexpr int kChurnRounds = 2'000;

// One name churned: create, a served call, a call waiting at the gate, its cancel racing the session's
// end (end_session or the host's release, in a seeded order), and the next create. Every create must
// be served at its first call: no earlier call is left running for it to be refused over.
TEST(SessionNameChurn, EveryCreateServesItsFirstCall) {
  AbiHost host;
  host.sessions.register_end_hook(std::make_shared<YieldingEndHook>());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int refused = 0;
  int unserved = 0;
  for (int round = 0; round < kChurnRounds && refused + unserved < 5; ++round) {
    const int id = round * 4;
    AbiSessionHandle* session = nullptr;
    const auto [status, message] = host.create("desk", &session);
    if (status != ABI_STATUS_OK) {
      ADD_FAILURE() << "round " << round << ": create refused with " << status << ": " << message;
      ++refused;
      continue;
    }
    std::erase(host.sessions_made, session);
    AbiOperationHandle* first = testing::submit_call(session, host.completions, id, "get_cursor_position");
    if (!host.completions->await(id, kHostPatience)) {
      ADD_FAILURE() << "round " << round << ": the first call never completed";
      return;
    }
    const Completion done = host.completions->get(id);
    if (done.status != ABI_STATUS_OK || done.text.find("served") == std::string::npos ||
        done.text.find("isError") != std::string::npos) {
      ADD_FAILURE() << "round " << round << ": the first call was not served: " << done.status << " "
                    << done.text;
      ++unserved;
    }
    abi_release_operation(first);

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
    abi_release_session(&session);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(unserved, 0);
}

}  // namespace
}  // namespace ovro_driver_sdk
