#include <thread>

#include "bridge_fixture.hpp"

namespace velkor_tarvo::desktop {
namespace {

using testing::ScriptedRelay;

TEST(BackoffDelay, StaysInsideTheBandOfEachErrorCount) {
  const std::pair<std::uint64_t, std::uint64_t> bands[] = {{250, 500},     {500, 1'000},   {1'000, 2'000},
                                                           {2'000, 4'000}, {4'000, 8'000}, {8'000, 16'000},
                                                           {15'000, 30'000}};
  for (std::uint32_t errors = 1; errors <= 9; ++errors) {
    const auto [low, high] = bands[std::min<std::uint32_t>(errors, 7) - 1];
    EXPECT_EQ(backoff_delay(errors, 0).count(), static_cast<std::int64_t>(low));
    EXPECT_EQ(backoff_delay(errors, high - low).count(), static_cast<std::int64_t>(high));
    for (std::uint64_t r : {std::uint64_t{1}, std::uint64_t{0x9e3779b97f4a7c15}, UINT64_MAX}) {
      const auto delay = static_cast<std::uint64_t>(backoff_delay(errors, r).count());
      EXPECT_GE(delay, low);
      EXPECT_LE(delay, high);
    }
  }
  EXPECT_EQ(backoff_delay(UINT32_MAX, 0).count(), 15'000);
}

// The request pump alone on a manual clock: only its own waits sleep on it.
class PumpSchedule : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    auto given = options();
    given.clock = &clock_;
    given.random = [this] { return random_++; };
    make_bridge(std::move(given));
    auto pairing = std::make_shared<DesktopPairing>();
    pairing->http = NativeHttp{testing::kOrigin, nullptr};
    pairing->pair = testing::sample_pair();
    pairing->token = support::SecretString(std::string(kRelayTokenPrefix) + std::string(48, 'T'));
    runtime_state_->consent = consent_;
    runtime_state_->pairing = pairing;
    runtime_state_->resource_folder = std::filesystem::path(VELKOR_BINARY_DIR) / "src";
    auto record = local_->record.lock();
    (*record)->reviewed = true;
    (*record)->bridge = runtime_state_;
  }

  // Runs the pump, advancing the clock by each sleep it starts, until `polls` polls were made; the
  // time on the clock at each poll.
  std::vector<std::uint64_t> run_until_polls(std::size_t polls) {
    std::thread pump([this] { run_request_pump(bridge_->context(), 0, runtime_state_); });
    std::vector<std::uint64_t> at;
    std::uint64_t advanced = 0;
    std::size_t consumed = 0;
    while (at.size() < polls) {
      const bool slept = wait([&] {
        return clock_.sleeps().size() > consumed || relay_->calls_to("poll").size() > at.size();
      });
      if (!slept) {
        break;
      }
      while (relay_->calls_to("poll").size() > at.size()) {
        at.push_back(advanced);
      }
      if (clock_.sleeps().size() > consumed && at.size() < polls) {
        const auto step = clock_.sleeps().at(consumed++);
        advanced += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
        clock_.advance(step);
      }
    }
    request_desktop_stop(*runtime_state_);
    pump.join();
    return at;
  }

  support::runtime::ManualClock clock_{std::chrono::system_clock::now()};
  std::uint64_t random_ = 0;
  std::shared_ptr<BridgeRuntime> runtime_state_ = std::make_shared<BridgeRuntime>();
};

TEST_F(PumpSchedule, FailuresBackOffIdleRunsWaitASecondAcceptedRunsRepollAtOnce) {
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1);
  for (int i = 0; i < 8; ++i) {
    relay_->push("poll", ScriptedRelay::failure());
  }
  relay_->push("poll", ScriptedRelay::answer(Json{{"request", nullptr}, {"stopped", false}}));
  relay_->push("poll", ScriptedRelay::answer(poll_with(offer)));
  relay_->push("started", ScriptedRelay::answer(started_reply()));
  relay_->push("completed", ScriptedRelay::answer(Json{{"accepted", true}}));
  relay_->fallback("poll", ScriptedRelay::held());

  const auto at = run_until_polls(11);
  ASSERT_EQ(at.size(), 11U);
  const std::pair<std::uint64_t, std::uint64_t> bands[] = {{250, 500},     {500, 1'000},   {1'000, 2'000},
                                                           {2'000, 4'000}, {4'000, 8'000}, {8'000, 16'000},
                                                           {15'000, 30'000}, {15'000, 30'000}};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto waited = at[i + 1] - at[i];
    EXPECT_GE(waited, bands[i].first) << "after failure " << i + 1;
    EXPECT_LE(waited, bands[i].second) << "after failure " << i + 1;
  }
  EXPECT_EQ(at[9] - at[8], 1'000U) << "an idle run waits a second";
  EXPECT_EQ(at[10] - at[9], 0U) << "an accepted run polls again at once";
  EXPECT_EQ(relay_->calls_to("completed").at(0).body["success"], true);
}

TEST_F(PumpSchedule, AnExpiredConsentEndsThePumpBeforeItsFirstRun) {
  runtime_state_->consent.expires_at_ms = wall_clock_ms(clock_);
  run_request_pump(bridge_->context(), 0, runtime_state_);
  EXPECT_TRUE(relay_->calls_to("poll").empty());
  EXPECT_EQ(relay_->calls_to("stop").size(), 1U);
  EXPECT_FALSE(bridge_installed());
  EXPECT_EQ(desktop_events().back()["active"], false);
}

TEST_F(PumpSchedule, TheRequestCapEndsTheBridgeThroughTheStopPath) {
  {
    auto handled = runtime_state_->handled_requests.lock();
    for (std::size_t i = 0; i < kMaxHandledRequests; ++i) {
      (*handled)->insert("dx-" + std::to_string(i));
    }
  }
  relay_->push("poll", ScriptedRelay::answer(poll_with(testing::sample_offer(consent_, start_ms_ + 1))));
  run_request_pump(bridge_->context(), 0, runtime_state_);
  EXPECT_TRUE(relay_->calls_to("started").empty());
  EXPECT_EQ(relay_->calls_to("poll").size(), 1U) << "no back-off for the rest of the consent";
  EXPECT_EQ(relay_->calls_to("stop").size(), 1U);
  EXPECT_FALSE(bridge_installed());
}

}  // namespace
}  // namespace velkor_tarvo::desktop
