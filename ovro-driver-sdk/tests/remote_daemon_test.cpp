#include "ovro_driver_sdk/remote_daemon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "eventually.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;
using SendResult = std::expected<RemoteReply, std::string>;

// A carrier whose far side is a function; it records what the kit asked of it.
class FakeCarrier final : public RemoteCarrier {
 public:
  explicit FakeCarrier(support::runtime::Runtime& runtime) : runtime_(runtime) {}

  CarrierCapabilities range{1, 1, true};
  std::optional<std::string> capabilities_error;
  std::function<SendResult(const RemoteEnvelope&, std::stop_token)> far_side =
      [](const RemoteEnvelope& envelope, std::stop_token) {
        return SendResult(
            RemoteReply{.request_id = envelope.request_id, .version = 1, .ok = true, .completed = true});
      };

  RemotePending<CarrierCapabilities> capabilities() override {
    return runtime_.spawn([this]() -> std::expected<CarrierCapabilities, std::string> {
      if (capabilities_error) {
        return std::unexpected(*capabilities_error);
      }
      return range;
    });
  }
  RemotePending<RemoteReply> send(const RemoteEnvelope& envelope) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(envelope);
    }
    changed_.notify_all();
    return runtime_.spawn([this, envelope](std::stop_token stop) { return far_side(envelope, stop); });
  }
  support::runtime::Task<void> close() override {
    // Recorded only once the task exists, so a test that saw the record may let the runtime go.
    auto task = runtime_.spawn([] {});
    record([this] { ++closes_; });
    return task;
  }
  support::runtime::Task<void> cancel(std::string request_id) override {
    auto task = runtime_.spawn([] {});
    record([&] { cancels_.push_back(request_id); });
    return task;
  }

  std::vector<RemoteEnvelope> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> cancels() {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  int closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // Waits (bounded) until `ready` holds under the carrier's lock.
  bool wait_until(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, velkor_test::kPatience, ready);
  }
  std::size_t sent_count_locked() const { return sent_.size(); }
  std::size_t cancel_count_locked() const { return cancels_.size(); }
  int close_count_locked() const { return closes_; }

 private:
  template <class F>
  void record(F&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  support::runtime::Runtime& runtime_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RemoteEnvelope> sent_;
  std::vector<std::string> cancels_;
  int closes_ = 0;
};

struct RemoteFixture : ::testing::Test {
  support::runtime::Runtime runtime;
  std::shared_ptr<FakeCarrier> carrier = std::make_shared<FakeCarrier>(runtime);
  RemoteRequestOptions options{.runtime = &runtime};

  std::expected<Value, DriverError> call(std::stop_token stop = {}) {
    return remote_request(carrier, "call", "click", Value{{"x", 1}}, std::move(stop), options);
  }
};

TEST_F(RemoteFixture, ACarrierThatCannotCarryThisRequestIsRefusedBeforeAnythingIsSent) {
  struct Case {
    CarrierCapabilities range;
    std::optional<std::string> capabilities_error;
    DriverErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {{2, 5, true},
       std::nullopt,
       DriverErrorKind::failure,
       "remote Driver envelope version 1 is outside carrier range 2..=5"},
      {{0, 0, true},
       std::nullopt,
       DriverErrorKind::failure,
       "remote Driver envelope version 1 is outside carrier range 0..=0"},
      {{1, 3, false},
       std::nullopt,
       DriverErrorKind::failure,
       "remote Driver carrier does not support request cancellation"},
      {{1, 1, true}, "carrier offline", DriverErrorKind::transport_failure, "carrier offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    carrier->range = c.range;
    carrier->capabilities_error = c.capabilities_error;
    auto outcome = call();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().message, c.message);
  }
  EXPECT_TRUE(carrier->sent().empty());
  EXPECT_TRUE(carrier->cancels().empty());
}

TEST_F(RemoteFixture, TheEnvelopeCarriesVersionOneAFreshIdAndATwoMinuteDeadline) {
  support::runtime::ManualClock clock(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000)));
  options.clock = &clock;
  ASSERT_TRUE(call().has_value());
  ASSERT_TRUE(remote_request(carrier, "metadata", std::nullopt, std::nullopt, {}, options).has_value());
  auto sent = carrier->sent();
  ASSERT_EQ(sent.size(), 2U);
  const RemoteEnvelope& envelope = sent[0];
  EXPECT_EQ(envelope.version, 1U);
  EXPECT_EQ(envelope.operation, "call");
  EXPECT_EQ(envelope.name, "click");
  EXPECT_EQ(envelope.arguments, (Value{{"x", 1}}));
  EXPECT_EQ(static_cast<std::uint64_t>(envelope.deadline_ms), 1'700'000U + 120'000U);
  ASSERT_EQ(envelope.request_id.size(), 36U);
  EXPECT_EQ(envelope.request_id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(envelope.request_id[14], '4');
  EXPECT_NE(sent[1].request_id, envelope.request_id);
  EXPECT_EQ(sent[1].operation, "metadata");
  EXPECT_FALSE(sent[1].name.has_value());
  EXPECT_FALSE(sent[1].arguments.has_value());
  EXPECT_TRUE(carrier->cancels().empty());
}

TEST_F(RemoteFixture, RepliesAreJudgedByIdentityThenCompletionThenSuccess) {
  struct Case {
    const char* name;
    std::function<RemoteReply(const RemoteEnvelope&)> reply;
    std::optional<std::string> result;
    DriverErrorKind kind = DriverErrorKind::failure;
    std::string message;
    std::string subject;
    std::string code;
  };
  auto base = [](const RemoteEnvelope& e) {
    return RemoteReply{.request_id = e.request_id, .version = 1, .ok = true, .completed = true};
  };
  const Case cases[] = {
      {"completed without result", base, "null"},
      {"completed with result",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.result = Value{{"a", 1}};
         return r;
       },
       R"({"a":1})"},
      {"version 2",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.version = 2;
         return r;
       },
       std::nullopt, DriverErrorKind::failure, "remote Driver response identity mismatch"},
      {"other id",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.request_id[0] = r.request_id[0] == 'a' ? 'b' : 'a';
         return r;
       },
       std::nullopt, DriverErrorKind::failure, "remote Driver response identity mismatch"},
      {"ok but not completed",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.completed = false;
         return r;
       },
       std::nullopt, DriverErrorKind::uncompleted, "remote completion is unknown"},
      {"not completed with text",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.completed = false;
         r.ok = false;
         r.error = "lost";
         return r;
       },
       std::nullopt, DriverErrorKind::uncompleted, "lost"},
      {"failed with defaults",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.ok = false;
         return r;
       },
       std::nullopt, DriverErrorKind::request_failed, "remote Driver request failed", "click", ""},
      {"failed with text and code",
       [&](const RemoteEnvelope& e) {
         auto r = base(e);
         r.ok = false;
         r.error = "no window";
         r.error_code = "E7";
         return r;
       },
       std::nullopt, DriverErrorKind::request_failed, "no window", "click", "E7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    carrier->far_side = [&](const RemoteEnvelope& e, std::stop_token) { return SendResult(c.reply(e)); };
    auto outcome = call();
    if (c.result) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().describe();
      EXPECT_EQ(support::json::write_compact(*outcome), *c.result);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, c.kind);
      EXPECT_EQ(outcome.error().message, c.message);
      EXPECT_EQ(outcome.error().subject, c.subject);
      EXPECT_EQ(outcome.error().code, c.code);
    }
  }
  runtime.shutdown();
  // An answered request is never cancelled, whatever the answer.
  EXPECT_TRUE(carrier->cancels().empty());
}

TEST_F(RemoteFixture, AFailedSendCancelsItsIdOnceAndReportsByOperation) {
  carrier->far_side = [](const RemoteEnvelope&, std::stop_token) {
    return SendResult(std::unexpected("link down"));
  };
  auto called = call();
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(called.error().completion, RequestCompletion::unknown);
  EXPECT_EQ(called.error().message, "link down");
  auto metadata = remote_request(carrier, "metadata", std::nullopt, std::nullopt, {}, options);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error().kind, DriverErrorKind::transport_failure);
  EXPECT_EQ(metadata.error().message, "link down");
  ASSERT_TRUE(carrier->wait_until([&] { return carrier->cancel_count_locked() >= 2; }));
  runtime.shutdown();
  auto sent = carrier->sent();
  auto cancels = carrier->cancels();
  ASSERT_EQ(cancels.size(), 2U);
  std::sort(cancels.begin(), cancels.end());
  std::vector<std::string> ids = {sent[0].request_id, sent[1].request_id};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(cancels, ids);
}

TEST_F(RemoteFixture, DroppingAPendingCallSendsExactlyOneCancelForItsId) {
  carrier->far_side = [](const RemoteEnvelope&, std::stop_token stop) {
    support::runtime::sleep_for(stop, std::chrono::hours(1));
    return SendResult(std::unexpected("stopped"));
  };
  std::stop_source caller;
  std::optional<std::expected<Value, DriverError>> outcome;
  std::thread waiting([&] { outcome = call(caller.get_token()); });
  ASSERT_TRUE(carrier->wait_until([&] { return carrier->sent_count_locked() == 1; }));
  caller.request_stop();
  waiting.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(outcome->error().completion, RequestCompletion::unknown);
  ASSERT_TRUE(carrier->wait_until([&] { return carrier->cancel_count_locked() >= 1; }));
  runtime.shutdown();
  ASSERT_EQ(carrier->cancels().size(), 1U);
  EXPECT_EQ(carrier->cancels()[0], carrier->sent()[0].request_id);
}

TEST_F(RemoteFixture, MetadataThatDoesNotReadIsAFailure) {
  carrier->far_side = [](const RemoteEnvelope& e, std::stop_token) {
    return SendResult(RemoteReply{.request_id = e.request_id,
                                  .result = Value{{"pid", 1}},
                                  .version = 1,
                                  .ok = true,
                                  .completed = true});
  };
  auto metadata = remote_driver_metadata(carrier, {}, options);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error().kind, DriverErrorKind::failure);
  EXPECT_TRUE(metadata.error().message.starts_with("remote Driver returned invalid metadata: missing field"))
      << metadata.error().message;
}

TEST_F(RemoteFixture, ClosingARemoteChannelTwiceClosesTheCarrierOnce) {
  RemoteSessionChannel channel{carrier};
  close_remote_channel(channel);
  close_remote_channel(channel);
  ASSERT_TRUE(carrier->wait_until([&] { return carrier->close_count_locked() >= 1; }));
  EXPECT_TRUE(channel.closed.load());
  EXPECT_EQ(carrier->closes(), 1);
}

}  // namespace
}  // namespace ovro_driver_sdk
