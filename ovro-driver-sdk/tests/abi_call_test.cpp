#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <span>
#include <thread>

#include "c_host/host_runtime.hpp"
#include "abi_completions.hpp"
#include "c_host/host_tool.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "failing_allocation.hpp"
#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_sdk/abi.h"
#include "ovro_driver_sdk/abi_runtime.hpp"
#include "refuse_new_threads.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk {
namespace {

using testing::CallContext;
using testing::Completion;
using testing::Completions;
using testing::Gate;
using testing::record_completion;
using testing::record;
using testing::take;

using ovro_driver_core::Json;
using namespace std::chrono_literals;

// Long enough for a loaded machine; the order of events, not this bound, is what the tests check.
constexpr auto kPatience = 60s;

// For a call whose tool asked its thread's allocations to fail: notes whether the failure was reached,
// and lets this callback's own allocations through.
extern "C" void record_armed_completion(void* context, AbiStatus status, AbiString* result,
                                        AbiString* error) {
  const bool failed = testing::allocation_failed_on_this_thread();
  testing::fail_allocation_on_this_thread(0);
  record(context, status, result, error, failed);
}

// A text item and an annotated image item, as a screenshot tool answers.
ovro_driver_core::ToolCallOutcome instant_outcome() {
  auto outcome = testing::text_outcome("instant");
  ovro_driver_core::ContentItem image;
  image.kind = ovro_driver_core::ContentItem::Kind::other;
  image.data = Json{{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}};
  image.annotation = Json{{"priority", 1}};
  outcome.content.push_back(std::move(image));
  return outcome;
}

struct AbiCalls : ::testing::Test {
  AbiCalls() {
    auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
    core->sessions = &sessions;
    core->tools.insert("get_cursor_position",
                       std::make_shared<testing::HostTool>(
                           [gate = gate](const Json&, std::stop_token stop) { return gate->wait(stop); }));
    core->tools.insert("list_apps",
                       std::make_shared<testing::HostTool>([gate = gate](const Json&, std::stop_token stop) {
                         return gate->wait(stop, true);
                       }));
    core->tools.insert(
        "get_window_state",
        std::make_shared<testing::HostTool>([](const Json&, std::stop_token) { return instant_outcome(); }));
    // Answers with the argument `n` as the core handed it over.
    core->tools.insert(
        "get_screen_size", std::make_shared<testing::HostTool>([](const Json& arguments, std::stop_token) {
          return testing::text_outcome(support::json::write_compact(arguments.value("n", Json())));
        }));
    // Answers at once and has the `*fail_at`th allocation on its thread fail from then on (none for 0),
    // so that the call's result and its completion meet the failure.
    core->tools.insert("get_desktop_state",
                       std::make_shared<testing::HostTool>([fail_at = fail_at](const Json&, std::stop_token) {
                         auto outcome = instant_outcome();
                         testing::fail_allocation_on_this_thread(fail_at->load());
                         return outcome;
                       }));
    core->tools.insert("end_session", std::make_shared<testing::HostTool>([](const Json&, std::stop_token) {
                         return testing::text_outcome("ended");
                       }));
    core->tools.insert("list_windows",
                       std::make_shared<testing::HostTool>([ran_on = ran_on](const Json&, std::stop_token) {
                         *ran_on = std::this_thread::get_id();
                         return instant_outcome();
                       }));
    const ovro_driver_core::SessionAuthorizationConfig config = testing::host_authorization_config();
    auto host = testing::make_host_runtime(DriverRuntime::Parts{
        .core = core,
        .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(config),
        .recording = nullptr,
        .observer = nullptr});
    runtime_stopped = host.stopped;
    runtime_gone = host.gone;
    driver = make_abi_driver_handle(std::move(host.runtime));
    create_desk();
  }

  // Creates the trusted session "desk" on the driver into `session`.
  void create_desk() {
    const std::string options =
        R"({"public_session":"desk","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
    AbiString error{};
    const AbiStatus created = abi_create_trusted_session(
        driver, reinterpret_cast<const std::uint8_t*>(options.data()), options.size(), &session, &error);
    EXPECT_EQ(created, ABI_STATUS_OK) << take(&error);
  }

  ~AbiCalls() override {
    // A failed test must not leave tools waiting for ever.
    gate->release();
    for (auto* operation : operations) {
      abi_release_operation(operation);
    }
    abi_release_session(&session);
    abi_release_driver(&driver);
    // The core points at this fixture's session registry until the runtime has shut down.
    EXPECT_TRUE(velkor_test::eventually([&] { return runtime_gone->load(); }, kPatience, 5ms));
  }

  AbiOperationHandle* submit(int id, std::string_view tool) {
    operations.push_back(testing::submit_call(session, completions, id, tool));
    return operations.back();
  }

  bool entered(int count) {
    return velkor_test::eventually([&] { return gate->read([&] { return gate->entered >= count; }); },
                                   kPatience, 5ms);
  }

  ovro_driver_core::SessionRegistry sessions;
  // The thread "list_windows" last ran on.
  std::shared_ptr<std::thread::id> ran_on = std::make_shared<std::thread::id>();
  std::shared_ptr<std::atomic<std::size_t>> fail_at = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  std::shared_ptr<std::atomic<bool>> runtime_stopped;
  std::shared_ptr<std::atomic<bool>> runtime_gone;
  AbiDriverHandle* driver = nullptr;
  AbiSessionHandle* session = nullptr;
  std::vector<AbiOperationHandle*> operations;
};

TEST_F(AbiCalls, WaitingToolsHoldNoExecutorThreadSoACancelAndAnInstantCallCompleteMeanwhile) {
  constexpr int kWaiting = 8;
  for (int id = 0; id < kWaiting; ++id) {
    submit(id, "get_cursor_position");
  }
  ASSERT_TRUE(entered(kWaiting)) << "only " << gate->read([&] { return gate->entered; })
                                 << " calls reached their tool";

  AbiOperationHandle* cancelled = submit(kWaiting, "get_cursor_position");
  ASSERT_TRUE(entered(kWaiting + 1));
  abi_cancel_operation(cancelled);
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(kWaiting); }, kPatience, 5ms));
  EXPECT_EQ(completions->get(kWaiting).status, ABI_STATUS_CANCELLED);
  EXPECT_EQ(completions->get(kWaiting).text, "Ovro Driver operation was cancelled");
  // The cancel reached the tool's own wait: it left without its gate opening.
  EXPECT_TRUE(velkor_test::eventually([&] { return gate->read([&] { return gate->stopped == 1; }); },
                                      kPatience, 5ms));

  submit(kWaiting + 1, "get_window_state");
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(kWaiting + 1); }, kPatience, 5ms));
  EXPECT_EQ(completions->get(kWaiting + 1).status, ABI_STATUS_OK);
  EXPECT_TRUE(
      completions->get(kWaiting + 1).text.starts_with(R"({"content":[{"type":"text","text":"instant"})"))
      << completions->get(kWaiting + 1).text;

  // Every waiting call is still inside its tool: the two completions did not wait for them.
  EXPECT_EQ(completions->count(), 2U);
  gate->release();
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->count() == kWaiting + 2; }, kPatience, 5ms));
  for (int id = 0; id < kWaiting; ++id) {
    SCOPED_TRACE(id);
    const Completion completion = completions->get(id);
    EXPECT_EQ(completion.status, ABI_STATUS_OK);
    EXPECT_NE(completion.text.find("released"), std::string::npos) << completion.text;
  }
}

TEST_F(AbiCalls, ResultItemsAreWrittenInTheResultFormsKeyOrder) {
  submit(0, "get_window_state");
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(0); }, kPatience, 5ms));
  EXPECT_EQ(completions->get(0).status, ABI_STATUS_OK);
  EXPECT_EQ(completions->get(0).text,
            R"({"content":[{"type":"text","text":"instant"},)"
            R"({"type":"image","data":"AAAA","mimeType":"image/png","annotations":{"priority":1}}]})");
}

// A host thread that would only wait for the completion runs the call itself: no executor thread
// takes it over and hands it back.
TEST_F(AbiCalls, ACallOnTheCallersThreadRunsThereAndAnswersAsTheCompletionDoes) {
  submit(0, "list_windows");
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(0); }, kPatience, 5ms));
  EXPECT_NE(*ran_on, std::this_thread::get_id());

  auto answered = call_tool_on_this_thread(session, "list_windows", "{}");
  ASSERT_TRUE(answered) << answered.error().second;
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_EQ(completions->get(0).status, ABI_STATUS_OK);
  EXPECT_EQ(*answered, completions->get(0).text);
}

// Letting a session go, with or without end_session first, frees its name: the host that reconnects
// or starts a new run under it gets a session whose calls run.
TEST_F(AbiCalls, AReleasedSessionsNameServesTheSessionCreatedUnderItNext) {
  // The text of the call's first item, or the refusal's when it failed.
  auto call = [&](std::string_view tool) -> std::string {
    auto answered = call_tool_on_this_thread(session, tool, "{}");
    if (!answered) {
      return "status " + std::to_string(answered.error().first) + ": " + answered.error().second;
    }
    auto result = support::json::parse(*answered);
    if (!result) {
      return "unreadable result";
    }
    const std::string text = (*result)["content"][0].value("text", "");
    return result->value("isError", false) ? "failed: " + text : text;
  };
  ASSERT_EQ(call("list_windows"), "instant");
  abi_release_session(&session);
  create_desk();
  EXPECT_EQ(call("list_windows"), "instant");
  EXPECT_EQ(call("end_session"), "ended");
  abi_release_session(&session);
  create_desk();
  EXPECT_EQ(call("list_windows"), "instant");
  EXPECT_EQ(call("list_windows"), "instant");
}

// The daemon pipe's reply carries the same result with every member in byte order and "isError" always:
// the completion's text read back, with "isError" false when it had none, and written again.
TEST_F(AbiCalls, AResultForThePipeIsTheCompletionsInByteOrderAndAlwaysSaysWhetherItFailed) {
  struct Case {
    std::string arguments;
    bool is_error;
  };
  const Case cases[] = {{"{}", false}, {R"({"session":"another"})", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto completion = call_tool_on_this_thread(session, "get_window_state", c.arguments);
    auto piped = call_tool_on_this_thread(session, "get_window_state", c.arguments, ResultLayout::pipe);
    ASSERT_TRUE(completion) << completion.error().second;
    ASSERT_TRUE(piped) << piped.error().second;
    auto read_back = support::json::parse(*completion);
    ASSERT_TRUE(read_back) << read_back.error().message;
    EXPECT_EQ(read_back->contains("isError"), c.is_error);
    if (!read_back->contains("isError")) {
      (*read_back)["isError"] = false;
    }
    EXPECT_EQ(*piped, support::json::write_compact(*read_back));
  }
  EXPECT_EQ(*call_tool_on_this_thread(session, "get_window_state", "{}", ResultLayout::pipe),
            R"({"content":[{"text":"instant","type":"text"},{"annotations":{"priority":1},"data":"AAAA",)"
            R"("mimeType":"image/png","type":"image"}],"isError":false})");
}

// The arguments' text is read keeping integers past 64 bits exact: the tool gets them as written, not
// as their nearest double.
TEST_F(AbiCalls, IntegersPast64BitsReachTheToolAsWritten) {
  const std::string_view numbers[] = {"18446744073709551617", "-18446744073709551617", "18446744073709551615",
                                      "123456789012345678901234567890", "1.8446744073709552e19"};
  for (std::string_view n : numbers) {
    SCOPED_TRACE(n);
    auto answered = call_tool_on_this_thread(session, "get_screen_size", R"({"n":)" + std::string(n) + "}");
    ASSERT_TRUE(answered) << answered.error().second;
    EXPECT_EQ(*answered, R"({"content":[{"type":"text","text":")" + std::string(n) + R"("}]})");
  }
}

// Both ways of calling refuse a call with the same status and message.
TEST_F(AbiCalls, ACallOnTheCallersThreadIsCheckedAsASubmitIs) {
  struct Case {
    std::string tool;
    std::string arguments;
  };
  const Case cases[] = {
      {"", "{}"},
      {"get_\xff", "{}"},
      {"get_window_state", ""},
      {"get_window_state", "{\"a\":"},
      {"get_window_state", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    AbiOperationHandle* operation = nullptr;
    AbiString error{};
    const AbiStatus submitted =
        abi_submit_tool_call(session, reinterpret_cast<const std::uint8_t*>(c.tool.data()), c.tool.size(),
                             reinterpret_cast<const std::uint8_t*>(c.arguments.data()), c.arguments.size(),
                             record_completion, nullptr, &operation, &error);
    const std::string submit_error = take(&error);
    EXPECT_EQ(submitted, ABI_STATUS_REJECTED) << submit_error;
    auto answered = call_tool_on_this_thread(session, c.tool, c.arguments);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().first, submitted);
    EXPECT_EQ(answered.error().second, submit_error);
  }
  auto no_session = call_tool_on_this_thread(nullptr, "get_window_state", "{}");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().first, ABI_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(no_session.error().second, "session handle must not be null");
}

// Letting go of every handle ends no call that waits in its tool: each runs to its tool's end or to
// its cancel, and the runtime shuts down only when the last call lets go of it.
TEST_F(AbiCalls, CallsWaitingWhenTheHandlesAreReleasedRunToTheirEndOrTheirCancel) {
  AbiOperationHandle* cancelled = submit(0, "get_cursor_position");
  submit(1, "get_cursor_position");
  ASSERT_TRUE(entered(2));
  abi_release_session(&session);
  abi_release_driver(&driver);
  EXPECT_FALSE(runtime_stopped->load());

  abi_cancel_operation(cancelled);
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(0); }, kPatience, 5ms));
  EXPECT_EQ(completions->get(0).status, ABI_STATUS_CANCELLED);
  EXPECT_EQ(completions->get(0).text, "Ovro Driver operation was cancelled");
  EXPECT_FALSE(completions->has(1));
  EXPECT_FALSE(runtime_stopped->load());

  gate->release();
  ASSERT_TRUE(velkor_test::eventually([&] { return completions->has(1); }, kPatience, 5ms));
  EXPECT_EQ(completions->get(1).status, ABI_STATUS_OK);
  EXPECT_NE(completions->get(1).text.find("released"), std::string::npos) << completions->get(1).text;
  EXPECT_TRUE(velkor_test::eventually([&] { return runtime_stopped->load(); }, kPatience, 5ms));
}

// Once no thread can be made, a call that would need one fails at once instead of queueing behind
// calls that wait, and a cancel still completes on a worker kept from the start, though the cancelled
// tool does not heed it. Runs in a child process, which the filter stays in.
TEST_F(AbiCalls, WithNoThreadToBeMadeACallFailsAtOnceAndACancelStillCompletes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    const auto fault = [&](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      ++faults;
    };
    const auto completed = [&](int id) {
      return velkor_test::eventually([&] { return completions->has(id); }, kPatience, 5ms);
    };
    constexpr int kWaiting = 4;
    AbiOperationHandle* cancelled = submit(0, "list_apps");
    for (int id = 1; id < kWaiting; ++id) {
      submit(id, "list_apps");
    }
    if (!entered(kWaiting)) {
      std::_Exit(100);
    }
    if (!velkor_test::refuse_new_threads()) {
      std::_Exit(101);
    }

    submit(10, "get_window_state");
    submit(11, "list_apps");
    for (int id : {10, 11}) {
      if (!completed(id)) {
        fault("a call without a thread got no completion");
        std::_Exit(faults);
      }
      const Completion completion = completions->get(id);
      if (completion.status != ABI_STATUS_INTERNAL ||
          completion.text != "native Ovro Driver task failed: no thread could be started for the task") {
        fault(("a call without a thread completed with: " + completion.text).c_str());
      }
    }

    abi_cancel_operation(cancelled);
    if (!completed(0)) {
      fault("the cancel got no completion");
      std::_Exit(faults);
    }
    if (completions->get(0).status != ABI_STATUS_CANCELLED) {
      fault("the cancel completed with another status");
    }
    if (completions->count() != 3) {
      fault("a waiting call completed before its tool ended");
    }

    gate->release();
    if (!velkor_test::eventually([&] { return completions->count() == kWaiting + 2; }, kPatience, 5ms)) {
      fault("the waiting calls did not complete");
      std::_Exit(faults);
    }
    for (int id = 1; id < kWaiting; ++id) {
      if (completions->get(id).status != ABI_STATUS_OK) {
        fault("a waiting call failed");
      }
    }
    if (gate->read([&] { return gate->entered; }) != kWaiting) {
      fault("a call without a thread reached its tool");
    }
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Every out-parameter a failed call was given comes back empty, whichever check refused the call: the
// caller never finds a stale handle or text it might release twice.
TEST_F(AbiCalls, AFailedCallLeavesEveryOutParameterItWasGivenEmpty) {
  auto closed_host = testing::make_host_runtime(
      DriverRuntime::Parts{.core = std::make_shared<ovro_driver_core::DriverRuntime>(),
                           .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
                               testing::host_authorization_config()),
                           .recording = nullptr,
                           .observer = nullptr});
  closed_host.runtime->shut_down();
  AbiDriverHandle* closed = make_abi_driver_handle(std::move(closed_host.runtime));

  static std::uint8_t held = 0;
  const AbiString stale{&held, 1, 1};
  auto* const stale_session = reinterpret_cast<AbiSessionHandle*>(&held);
  auto* const stale_operation = reinterpret_cast<AbiOperationHandle*>(&held);
  const std::string options =
      R"({"public_session":"desk","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
  const auto* options_data = reinterpret_cast<const std::uint8_t*>(options.data());
  const auto* name = reinterpret_cast<const std::uint8_t*>("get_window_state");
  const auto* arguments = reinterpret_cast<const std::uint8_t*>("{}");
  AbiString json = stale;
  AbiString error = stale;
  AbiSessionHandle* new_session = stale_session;
  AbiOperationHandle* operation = stale_operation;

  // Which out-parameter the call is given besides its error: the metadata's JSON, a session, an operation.
  enum class Out { metadata, session_handle, operation_handle, error_only };
  struct Case {
    std::string_view name;
    std::function<AbiStatus()> call;
    AbiStatus status;
    Out out;
  };
  const Case cases[] = {
      {"metadata without driver", [&] { return abi_read_driver_metadata(nullptr, &json, &error); },
       ABI_STATUS_NULL_ARGUMENT, Out::metadata},
      {"metadata of a closed runtime", [&] { return abi_read_driver_metadata(closed, &json, &error); },
       ABI_STATUS_SHUT_DOWN, Out::metadata},
      {"metadata without out_json", [&] { return abi_read_driver_metadata(driver, nullptr, &error); },
       ABI_STATUS_NULL_ARGUMENT, Out::error_only},
      {"session without driver",
       [&] {
         return abi_create_trusted_session(nullptr, options_data, options.size(), &new_session, &error);
       },
       ABI_STATUS_NULL_ARGUMENT, Out::session_handle},
      {"session without out_session",
       [&] { return abi_create_trusted_session(driver, options_data, options.size(), nullptr, &error); },
       ABI_STATUS_NULL_ARGUMENT, Out::error_only},
      {"session with null options data",
       [&] { return abi_create_trusted_session(driver, nullptr, 4, &new_session, &error); },
       ABI_STATUS_NULL_ARGUMENT, Out::session_handle},
      {"session of a closed runtime",
       [&] { return abi_create_trusted_session(closed, options_data, options.size(), &new_session, &error); },
       ABI_STATUS_SHUT_DOWN, Out::session_handle},
      {"submit without session",
       [&] {
         return abi_submit_tool_call(nullptr, name, 16, arguments, 2, record_completion, nullptr, &operation,
                                     &error);
       },
       ABI_STATUS_NULL_ARGUMENT, Out::operation_handle},
      {"submit without callback",
       [&] {
         return abi_submit_tool_call(session, name, 16, arguments, 2, nullptr, nullptr, &operation, &error);
       },
       ABI_STATUS_NULL_ARGUMENT, Out::operation_handle},
      {"submit without out_operation",
       [&] {
         return abi_submit_tool_call(session, name, 16, arguments, 2, record_completion, nullptr, nullptr,
                                     &error);
       },
       ABI_STATUS_NULL_ARGUMENT, Out::error_only},
      {"submit with array arguments",
       [&] {
         return abi_submit_tool_call(session, name, 16, reinterpret_cast<const std::uint8_t*>("[]"), 2,
                                     record_completion, nullptr, &operation, &error);
       },
       ABI_STATUS_REJECTED, Out::operation_handle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json = stale;
    error = stale;
    new_session = stale_session;
    operation = stale_operation;
    EXPECT_EQ(c.call(), c.status);
    if (c.out == Out::metadata) {
      EXPECT_EQ(json.data, nullptr);
      EXPECT_EQ(json.len, 0U);
      EXPECT_EQ(json.cap, 0U);
    }
    if (c.out == Out::session_handle) {
      EXPECT_EQ(new_session, nullptr);
    }
    if (c.out == Out::operation_handle) {
      EXPECT_EQ(operation, nullptr);
    }
    EXPECT_NE(error.data, &held);
    EXPECT_FALSE(take(&error).empty());
  }
  EXPECT_EQ(completions->count(), 0U);
  abi_release_driver(&closed);
  EXPECT_TRUE(velkor_test::eventually([&] { return closed_host.gone->load(); }, kPatience, 5ms));
}

// Runs `call` with the `n`th allocation on this thread failing; answers what it answered and whether
// that allocation was reached.
template <class Call>
auto with_allocation_failing(std::size_t n, Call call) {
  testing::fail_allocation_on_this_thread(n);
  auto answer = call();
  const bool failed = testing::allocation_failed_on_this_thread();
  testing::fail_allocation_on_this_thread(0);
  return std::pair{answer, failed};
}

// A sweep stops at its first run that no failure reached; far fewer allocations than this are made.
constexpr std::size_t kMostAllocations = 20'000;

struct AllocationCase {
  std::string name;
  // Calls one function of the interface with each of its allocations failing in turn, and checks what
  // every run leaves: empty out-parameters, no handle and no reference behind.
  void (*sweep)(struct AbiAllocationFailure&);
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.name;
}

struct AbiAllocationFailure : AbiCalls, ::testing::WithParamInterface<AllocationCase> {
  static constexpr std::string_view kPanicked =
      "the native Ovro Driver core panicked; no panic crossed the C ABI";
  static inline std::uint8_t held = 0;
  static constexpr AbiString kStale{&held, 1, 1};

  AbiAllocationFailure() {
    // The executor is built once per process by the first submit: a failure there would be kept.
    submit(-1, "get_window_state");
    EXPECT_TRUE(velkor_test::eventually([&] { return completions->has(-1); }, kPatience, 5ms));
    abi_release_operation(operations.back());
    operations.clear();
  }

  // What a refused call leaves: the fault's status and message, and nothing else.
  static void expect_refused(AbiStatus status, AbiString& error) {
    EXPECT_EQ(status, ABI_STATUS_PANICKED);
    EXPECT_EQ(take(&error), kPanicked);
  }

  static void expect_empty(const AbiString& text) {
    EXPECT_EQ(text.data, nullptr);
    EXPECT_EQ(text.len, 0U);
    EXPECT_EQ(text.cap, 0U);
  }

  std::span<const std::uint8_t> options(std::string_view name) {
    options_text = R"({"public_session":")" + std::string(name) +
                   R"(","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
    return {reinterpret_cast<const std::uint8_t*>(options_text.data()), options_text.size()};
  }

  std::string options_text;
};

void sweep_metadata(AbiAllocationFailure& t) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    AbiString json = AbiAllocationFailure::kStale;
    AbiString error = AbiAllocationFailure::kStale;
    const auto [status, failed] =
        with_allocation_failing(n, [&] { return abi_read_driver_metadata(t.driver, &json, &error); });
    if (status == ABI_STATUS_OK) {
      EXPECT_NE(take(&json).find("\"embedded\":true"), std::string::npos);
      AbiAllocationFailure::expect_empty(error);
    } else {
      AbiAllocationFailure::expect_empty(json);
      AbiAllocationFailure::expect_refused(status, error);
    }
    if (!failed) {
      EXPECT_EQ(status, ABI_STATUS_OK);
      return;
    }
  }
  ADD_FAILURE() << "the call never ran to its end";
}

void sweep_create_session(AbiAllocationFailure& t) {
  const auto options = t.options("sweep");
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    AbiString error = AbiAllocationFailure::kStale;
    auto* created = reinterpret_cast<AbiSessionHandle*>(&AbiAllocationFailure::held);
    const auto [status, failed] = with_allocation_failing(n, [&] {
      return abi_create_trusted_session(t.driver, options.data(), options.size(), &created, &error);
    });
    // A refusal leaves nothing that would refuse the next run the same name.
    if (status == ABI_STATUS_OK) {
      EXPECT_NE(created, nullptr);
      AbiAllocationFailure::expect_empty(error);
      abi_release_session(&created);
    } else {
      EXPECT_EQ(created, nullptr);
      AbiAllocationFailure::expect_refused(status, error);
    }
    if (!failed) {
      EXPECT_EQ(status, ABI_STATUS_OK);
      return;
    }
  }
  ADD_FAILURE() << "the call never ran to its end";
}

void sweep_submit(AbiAllocationFailure& t) {
  const std::string_view tool = "get_window_state";
  std::vector<std::unique_ptr<CallContext>> refused;
  int accepted = 0;
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    const int id = static_cast<int>(n);
    auto context = std::make_unique<CallContext>(CallContext{t.completions, id});
    AbiString error = AbiAllocationFailure::kStale;
    auto* operation = reinterpret_cast<AbiOperationHandle*>(&AbiAllocationFailure::held);
    const auto [status, failed] = with_allocation_failing(n, [&] {
      return abi_submit_tool_call(t.session, reinterpret_cast<const std::uint8_t*>(tool.data()), tool.size(),
                                  reinterpret_cast<const std::uint8_t*>("{}"), 2, record_completion,
                                  context.get(), &operation, &error);
    });
    if (status == ABI_STATUS_OK) {
      static_cast<void>(context.release());  // the completion takes it
      ++accepted;
      EXPECT_NE(operation, nullptr);
      AbiAllocationFailure::expect_empty(error);
      EXPECT_EQ(live_operation_handles(), 1U);
      abi_release_operation(operation);
    } else {
      EXPECT_EQ(operation, nullptr);
      AbiAllocationFailure::expect_refused(status, error);
      refused.push_back(std::move(context));
    }
    EXPECT_EQ(live_operation_handles(), 0U);
    if (!failed) {
      EXPECT_EQ(status, ABI_STATUS_OK);
      break;
    }
  }
  // Every accepted call completes once, and no refused one ever does.
  EXPECT_TRUE(velkor_test::eventually(
      [&] { return t.completions->count() == static_cast<std::size_t>(accepted) + 1; }, kPatience, 5ms));
  for (const auto& context : refused) {
    EXPECT_FALSE(t.completions->has(context->id)) << context->id;
  }
}

// The completion of an accepted call, its result written and copied for the callback with each
// allocation on its thread failing in turn: status 0 comes with the whole result, any other status with
// its message.
void sweep_completion(AbiAllocationFailure& t) {
  const std::string_view tool = "get_desktop_state";
  const std::string whole =
      R"({"content":[{"type":"text","text":"instant"},)"
      R"({"type":"image","data":"AAAA","mimeType":"image/png","annotations":{"priority":1}}]})";
  bool copy_failed = false;
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    const int id = static_cast<int>(n);
    t.fail_at->store(n);
    AbiOperationHandle* operation = nullptr;
    auto* context = new CallContext{t.completions, id};
    const AbiStatus status =
        abi_submit_tool_call(t.session, reinterpret_cast<const std::uint8_t*>(tool.data()), tool.size(),
                             reinterpret_cast<const std::uint8_t*>("{}"), 2, record_armed_completion, context,
                             &operation, nullptr);
    if (status != ABI_STATUS_OK) {
      delete context;
      ADD_FAILURE() << "the call was refused: " << status;
      break;
    }
    const bool completed = velkor_test::eventually([&] { return t.completions->has(id); }, kPatience, 5ms);
    abi_release_operation(operation);
    if (!completed) {
      ADD_FAILURE() << "the call did not complete";
      break;
    }
    const Completion completion = t.completions->get(id);
    if (completion.status == ABI_STATUS_OK && completion.text != whole) {
      // A failure inside the core's call is the call's own error result, written whole.
      const auto result = support::json::parse(completion.text);
      ASSERT_TRUE(result && result->is_object()) << completion.text;
      EXPECT_EQ(result->value("isError", false), true) << completion.text;
      EXPECT_EQ(result->value("structuredContent", Json::object()).value("detail", ""), "std::bad_alloc")
          << completion.text;
    } else if (completion.status != ABI_STATUS_OK) {
      // Writing the result failed (status 6, the writer's message), or copying it (status 7).
      const std::map<AbiStatus, std::string> messages = {
          {ABI_STATUS_INTERNAL, "std::bad_alloc"},
          {ABI_STATUS_PANICKED, "the native Ovro Driver core panicked during an async operation"}};
      ASSERT_TRUE(messages.contains(completion.status)) << completion.status;
      EXPECT_EQ(completion.text, messages.at(completion.status));
      copy_failed = copy_failed || completion.status == ABI_STATUS_PANICKED;
    }
    if (!completion.allocation_failed) {
      EXPECT_EQ(completion.status, ABI_STATUS_OK);
      // The sweep reached the copies themselves.
      EXPECT_TRUE(copy_failed);
      t.fail_at->store(0);
      return;
    }
  }
  t.fail_at->store(0);
  ADD_FAILURE() << "the call never ran to its end";
}

// Letting go of the last reference to a runtime (the driver handle's, or a session's after it) shuts
// the runtime down: whatever fails on the way, the release returns, the runtime's thread is stopped and
// joined before it does, and the runtime goes. A fault that ended the process would end only the child
// this runs in.
void sweep_last_release(bool session_last) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [session_last] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    const auto fault = [&](std::size_t n, const char* what) {
      std::fprintf(stderr, "allocation %zu: %s\n", n, what);
      ++faults;
    };
    const std::string options =
        R"({"public_session":"last","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
    ovro_driver_core::SessionRegistry sessions;
    for (std::size_t n = 1; n <= kMostAllocations; ++n) {
      auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
      core->sessions = &sessions;
      auto host = testing::make_host_runtime(
          DriverRuntime::Parts{.core = core,
                               .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
                                   testing::host_authorization_config()),
                               .recording = nullptr,
                               .observer = nullptr});
      AbiDriverHandle* driver = make_abi_driver_handle(std::move(host.runtime));
      AbiSessionHandle* session = nullptr;
      if (session_last) {
        if (abi_create_trusted_session(driver, reinterpret_cast<const std::uint8_t*>(options.data()),
                                       options.size(), &session, nullptr) != ABI_STATUS_OK) {
          fault(n, "no session");
          std::_Exit(faults);
        }
        abi_release_driver(&driver);
      }
      const auto [answer, failed] = with_allocation_failing(n, [&] {
        if (session_last) {
          abi_release_session(&session);
        } else {
          abi_release_driver(&driver);
        }
        return 0;
      });
      if (driver != nullptr || session != nullptr) {
        fault(n, "the handle variable was not cleared");
      }
      if (!host.stopped->load()) {
        fault(n, "the runtime thread was not stopped and joined");
      }
      if (!host.gone->load()) {
        fault(n, "the runtime did not go");
      }
      if (!failed) {
        std::_Exit(faults);
      }
    }
    fault(kMostAllocations, "the call never ran to its end");
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The same on the runtime's own thread, which lets go of the last driver handle: the release returns
// there, that thread still gets its stop, and the runtime goes.
void sweep_release_on_runtime_thread(AbiAllocationFailure&) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    const auto fault = [&](std::size_t n, const char* what) {
      std::fprintf(stderr, "allocation %zu: %s\n", n, what);
      ++faults;
    };
    ovro_driver_core::SessionRegistry sessions;
    for (std::size_t n = 1; n <= kMostAllocations; ++n) {
      auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
      core->sessions = &sessions;
      auto gone = std::make_shared<std::atomic<bool>>(false);
      auto runtime = std::shared_ptr<DriverRuntime>(
          new DriverRuntime(DriverRuntime::Parts{
              .core = core,
              .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
                  testing::host_authorization_config()),
              .recording = nullptr,
              .observer = nullptr}),
          [gone](DriverRuntime* ended) {
            delete ended;
            gone->store(true);
          });
      AbiDriverHandle* driver = make_abi_driver_handle(runtime);
      auto stop = std::make_shared<RuntimeStopChannel>(1);
      auto failed = std::make_shared<std::atomic<bool>>(false);
      auto stopped = std::make_shared<std::atomic<bool>>(false);
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::promise<void> go;
      runtime->set_runtime_thread(
          stop, std::thread([n, &driver, stop, failed, stopped, done, started = go.get_future()] {
            started.wait();
            testing::fail_allocation_on_this_thread(n);
            abi_release_driver(&driver);
            failed->store(testing::allocation_failed_on_this_thread());
            testing::fail_allocation_on_this_thread(0);
            // The stop message, or the channel closed when no room could be made for it.
            stopped->store(stop->recv_for(velkor_test::scaled(kPatience)).has_value() || stop->closed());
            done->store(true);
          }));
      runtime.reset();
      go.set_value();
      if (!velkor_test::eventually([&] { return done->load(); }, kPatience, 1ms)) {
        fault(n, "the runtime thread did not come back from the release");
        std::_Exit(faults);
      }
      if (driver != nullptr) {
        fault(n, "the handle variable was not cleared");
      }
      if (!stopped->load()) {
        fault(n, "the runtime thread got no stop");
      }
      if (!gone->load()) {
        fault(n, "the runtime did not go");
      }
      if (!failed->load()) {
        std::_Exit(faults);
      }
    }
    fault(kMostAllocations, "the call never ran to its end");
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

void sweep_release_driver(AbiAllocationFailure&) {
  sweep_last_release(false);
}

void sweep_release_last_session(AbiAllocationFailure&) {
  sweep_last_release(true);
}

void sweep_cancel(AbiAllocationFailure& t) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    const int id = static_cast<int>(n);
    AbiOperationHandle* operation = t.submit(id, "get_cursor_position");
    ASSERT_TRUE(t.entered(id));
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      abi_cancel_operation(operation);
      return 0;
    });
    // The cancel completes the call, by its own completion or, should that fail, by the call's end.
    ASSERT_TRUE(velkor_test::eventually([&] { return t.completions->has(id); }, kPatience, 5ms));
    EXPECT_EQ(t.completions->get(id).status, ABI_STATUS_CANCELLED);
    if (!failed) {
      return;
    }
  }
  ADD_FAILURE() << "the call never ran to its end";
}

void sweep_release_operation(AbiAllocationFailure& t) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    AbiOperationHandle* operation = t.submit(static_cast<int>(n), "get_window_state");
    t.operations.pop_back();
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      abi_release_operation(operation);
      return 0;
    });
    EXPECT_EQ(live_operation_handles(), 0U);
    if (!failed) {
      return;
    }
  }
  ADD_FAILURE() << "the call never ran to its end";
}

void sweep_release_session(AbiAllocationFailure& t) {
  const auto options = t.options("sweep-release");
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    AbiSessionHandle* created = nullptr;
    ASSERT_EQ(abi_create_trusted_session(t.driver, options.data(), options.size(), &created, nullptr),
              ABI_STATUS_OK);
    const auto [answer, failed] = with_allocation_failing(n, [&] {
      abi_release_session(&created);
      return 0;
    });
    EXPECT_EQ(created, nullptr);
    if (!failed) {
      return;
    }
  }
  ADD_FAILURE() << "the call never ran to its end";
}

void sweep_release_string(AbiAllocationFailure& t) {
  AbiString json{};
  ASSERT_EQ(abi_read_driver_metadata(t.driver, &json, nullptr), ABI_STATUS_OK);
  const auto [answer, failed] = with_allocation_failing(1, [&] {
    abi_release_string(&json);
    return 0;
  });
  EXPECT_FALSE(failed);
  AbiAllocationFailure::expect_empty(json);
}

TEST_P(AbiAllocationFailure, EachAllocationThatFailsLeavesNoOutParameterHandleOrReferenceBehind) {
  if (!testing::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this build does not export the symbols that keep a failure out of a destructor";
  }
  GetParam().sweep(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, AbiAllocationFailure,
                         ::testing::Values(AllocationCase{"abi_read_driver_metadata", sweep_metadata},
                                           AllocationCase{"abi_create_trusted_session", sweep_create_session},
                                           AllocationCase{"abi_submit_tool_call", sweep_submit},
                                           AllocationCase{"completion of a call", sweep_completion},
                                           AllocationCase{"abi_cancel_operation", sweep_cancel},
                                           AllocationCase{"abi_release_operation", sweep_release_operation},
                                           AllocationCase{"abi_release_session", sweep_release_session},
                                           AllocationCase{"abi_release_driver", sweep_release_driver},
                                           AllocationCase{"abi_release_session of the last reference",
                                                          sweep_release_last_session},
                                           AllocationCase{"abi_release_driver on the runtime thread",
                                                          sweep_release_on_runtime_thread},
                                           AllocationCase{"abi_release_string", sweep_release_string}),
                         velkor_test::case_name(&AllocationCase::name));

// Each way the runtime's own thread can end its runtime: the host closing it there, or that thread
// letting go of the last reference (its own, the driver handle's, a session's).
enum class LastStep { shut_down, drop_reference, release_driver, release_session };

struct OwnThreadCase {
  std::string name;
  LastStep step;
};

void PrintTo(const OwnThreadCase& c, std::ostream* os) {
  *os << c.name;
}

class RuntimeEndedOnItsOwnThread : public ::testing::TestWithParam<OwnThreadCase> {};

// With no thread to be made, the runtime's own thread that ends its runtime still gets the stop
// message without waiting for itself, and the rest of the shutdown runs there: the recording is
// finalized and the runtime goes. Runs in a child process, which the filter stays in.
TEST_P(RuntimeEndedOnItsOwnThread, WithNoThreadToBeMadeItStillStopsAndTheRuntimeGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LastStep step = GetParam().step;
  const auto child = [step] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    const auto fault = [&](const char* what) {
      std::fprintf(stderr, "%s\n", what);
      ++faults;
    };
    velkor_test::TempDir temp("own-thread");
    ovro_driver_core::SessionRegistry sessions;
    auto core = std::make_shared<ovro_driver_core::DriverRuntime>();
    core->sessions = &sessions;
    auto recording = std::make_shared<ovro_driver_core::TrajectoryRecorder>();
    ovro_driver_core::RecordingStart start;
    start.output_dir = temp / "recording";
    if (!recording->start(std::move(start))) {
      std::_Exit(100);
    }
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto runtime = std::shared_ptr<DriverRuntime>(
        new DriverRuntime(
            DriverRuntime::Parts{.core = core,
                                 .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(
                                     testing::host_authorization_config()),
                                 .recording = recording,
                                 .observer = nullptr}),
        [gone](DriverRuntime* ended) {
          delete ended;
          gone->store(true);
        });
    AbiDriverHandle* driver = make_abi_driver_handle(runtime);
    AbiSessionHandle* session = nullptr;
    if (step == LastStep::release_session) {
      const std::string options =
          R"({"public_session":"desk","mode":"standard","ttl_seconds":600,"idle_ttl_seconds":300})";
      if (abi_create_trusted_session(driver, reinterpret_cast<const std::uint8_t*>(options.data()),
                                     options.size(), &session, nullptr) != ABI_STATUS_OK) {
        std::_Exit(100);
      }
    }

    std::promise<void> go;
    auto stop = std::make_shared<RuntimeStopChannel>(1);
    auto received = std::make_shared<std::atomic<bool>>(false);
    DriverRuntime* raw = runtime.get();
    // The reference the runtime thread lets go of, when it is its own.
    std::shared_ptr<DriverRuntime> own = step == LastStep::drop_reference ? runtime : nullptr;
    runtime->set_runtime_thread(
        stop, std::thread([step, stop, received, raw, &driver, &session, own = std::move(own),
                           started = go.get_future()]() mutable {
          started.wait();
          switch (step) {
            case LastStep::shut_down:
              raw->shut_down();
              break;
            case LastStep::drop_reference:
              own.reset();
              break;
            case LastStep::release_driver:
              abi_release_driver(&driver);
              break;
            case LastStep::release_session:
              abi_release_session(&session);
              break;
          }
          received->store(stop->recv_for(velkor_test::scaled(kPatience)).has_value());
        }));
    if (step != LastStep::shut_down) {
      runtime.reset();
    }
    if (step != LastStep::release_driver) {
      abi_release_driver(&driver);
    }
    if (!velkor_test::refuse_new_threads()) {
      std::_Exit(101);
    }

    go.set_value();
    if (!velkor_test::eventually([&] { return received->load(); }, kPatience, 5ms)) {
      fault("the runtime thread got no stop message");
      std::_Exit(faults);
    }
    runtime.reset();
    if (!velkor_test::eventually([&] { return gone->load(); }, kPatience, 5ms)) {
      fault("the runtime did not go");
    }
    if (recording_state_snapshot(*recording).active) {
      fault("the recording was not finalized");
    }
    if (!std::filesystem::exists(temp / "recording" / ovro_driver_core::kRecordingSessionFile)) {
      fault("the recording wrote no session file");
    }
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, RuntimeEndedOnItsOwnThread,
                         ::testing::Values(OwnThreadCase{"host shuts it down", LastStep::shut_down},
                                           OwnThreadCase{"its own last reference", LastStep::drop_reference},
                                           OwnThreadCase{"driver handle released", LastStep::release_driver},
                                           OwnThreadCase{"session released", LastStep::release_session}),
                         velkor_test::case_name(&OwnThreadCase::name));

}  // namespace
}  // namespace ovro_driver_sdk
