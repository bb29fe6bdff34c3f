// In a sanitizer build, a fault the driver child commits fails the test run that started it, whichever
// way that run lets the child go: the host dropping the kit's daemon, or a test dropping the stand-in.
// Each case runs this program again as that test run, with the fault planted in its stand-in, and
// reads what the run printed. Other builds plant nothing, so they have no such cases.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon_fixture.hpp"
#include "run_program.hpp"
#include "scoped_env.hpp"
#include "stand_in.hpp"

namespace {

using namespace ovro_driver_sdk;
using namespace ovro_driver_sdk::testing;

constexpr const char* kPlantVariable = "OVRO_TEST_PLANTED_FAULT";
constexpr const char* kEndVariable = "OVRO_TEST_PLANTED_END";

struct Fault {
  const char* label;
  const char* scenario;
  // A line of the sanitizer's report that names this fault.
  const char* report;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr std::array kFaults = {
    Fault{"Leak", "plant_leak", "LeakSanitizer: detected memory leaks"},
    Fault{"UndefinedBehaviour", "plant_undefined", "runtime error: signed integer overflow"},
    Fault{"UseAfterFree", "plant_use_after_free", "AddressSanitizer: heap-use-after-free"},
};
#else
constexpr std::array kFaults = {
    Fault{"DataRace", "plant_race", "ThreadSanitizer: data race"},
};
#endif

// How the run lets its driver child go.
struct End {
  const char* label;
  const char* name;
};
constexpr std::array kEnds = {
    // The host drops the last reference to the kit's daemon (~DaemonLifecycle).
    End{"HostDropsTheDaemon", "kit"},
    // A test drops the stand-in it started itself (support::process::Child).
    End{"TestDropsTheStandIn", "stand_in"},
};

// Not a test of its own: the test run that PlantedDriverFault starts, with the fault and the end it names.
TEST(ChildProcess, StartsADriverWithAPlantedFault) {
  const char* fault = std::getenv(kPlantVariable);
  const char* end = std::getenv(kEndVariable);
  if (fault == nullptr || end == nullptr) {
    GTEST_SKIP() << "runs only as the test run of another test";
  }
  if (std::string(end) == "kit") {
    support::runtime::Runtime runtime;
    DaemonFixture fixture(fault);
    auto daemon = fixture.daemon();
    auto started = start_embedded_daemon(runtime, daemon, DaemonFixture::image());
    ASSERT_TRUE(started) << started.error().describe();
  } else {
    StandIn stand_in(fault);
  }
}

class PlantedDriverFault : public ::testing::TestWithParam<std::tuple<Fault, End>> {};

TEST_P(PlantedDriverFault, FailsTheRunThatStartedTheChild) {
  const auto& [fault, end] = GetParam();
  velkor_test::TempDir dir("plant");
  velkor_test::ScopedEnv env(kPlantVariable, fault.scenario);
  env.set(kEndVariable, end.name);
  // The run's own sanitizer reports (it has none) stay out of this program's report folder; the run
  // sets up its own folder for the children it starts.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* given = std::getenv(name);
    env.set(name, std::string(given != nullptr ? given : "") + ":log_path=" + (dir / "run").string());
  }

  const auto run = velkor_test::run({std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=ChildProcess.StartsADriverWithAPlantedFault"},
                                    "");

  EXPECT_NE(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, ::testing::HasSubstr("a program this test started reported")) << run.out;
  EXPECT_THAT(run.out, ::testing::HasSubstr(fault.report)) << run.out;
  // The planted fault is what failed the run: the run itself did what it was asked.
  EXPECT_THAT(run.out, ::testing::HasSubstr("[       OK ] ChildProcess.StartsADriverWithAPlantedFault"))
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedDriverFault,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::ValuesIn(kEnds)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).label) + "_" + std::get<1>(row.param).label;
                         });

}  // namespace

#endif
