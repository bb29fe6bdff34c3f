// One folder holds one recording at a time: a second recording started on a folder another recording
// holds, in this process or in another, is refused at its start with a clear error and leaves the
// first one's files as they were. A holder that ends without stopping (its process gone) blocks nobody.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovro_driver_core/call_recording_adapters.hpp"
#include "pipeline_doubles.hpp"
#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using core::Json;
using namespace core::testing;

constexpr char kFolderVariable[] = "OVRO_TEST_RECORDING_FOLDER";
constexpr char kStopVariable[] = "OVRO_TEST_RECORDING_STOPS";
constexpr std::string_view kInUse = "the output directory is in use by another recording";

core::RecordingStart start_in(const fs::path& folder) {
  core::RecordingStart start;
  start.output_dir = folder;
  return start;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under the folder, with its content.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
    }
  }
  return files;
}

TEST(RecordingFolderClaim, ASecondRecorderInTheSameProcessIsRefusedAndTheFirstKeepsItsFiles) {
  // Refused on the empty folder the first has just taken, and refused again once the first has turns.
  for (const bool with_turn : {false, true}) {
    SCOPED_TRACE(with_turn ? "after a turn" : "before any turn");
    velkor_test::TempDir temp{"claim"};
    const fs::path folder = temp.path() / "recording";
    auto first = std::make_shared<core::TrajectoryRecorder>(core::RecordingHooks{});
    ASSERT_TRUE(first->start(start_in(folder)));
    // The first recorder records its calls through the pipeline.
    PipelineFixture f;
    f.driver.recorder = std::make_shared<core::TrajectoryTurnAdapter>(first);
    f.add("click");
    if (with_turn) {
      ASSERT_FALSE(f.call("click", Json{{"x", 1}, {"y", 2}}).is_error);
    }
    const auto before = files_under(folder);

    core::TrajectoryRecorder second(core::RecordingHooks{});
    auto refused = second.start(start_in(folder));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInUse);
    EXPECT_FALSE(core::recording_state_snapshot(second).active);
    EXPECT_EQ(files_under(folder), before);
    // A third is refused too: a refusal leaves the holder's claim in place.
    core::TrajectoryRecorder third(core::RecordingHooks{});
    auto again = third.start(start_in(folder));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kInUse);

    // The first goes on numbering and writing its own turns, and its session file is its own.
    ASSERT_FALSE(f.call("click", Json{{"x", 3}, {"y", 4}}).is_error);
    const auto turn = core::turn_folder_name(with_turn ? 2 : 1);
    EXPECT_TRUE(fs::exists(folder / turn / "action.json"));
    EXPECT_EQ(core::recording_state_snapshot(*first).last_error, std::nullopt);
    ASSERT_TRUE(core::finalize_recording(*first, std::nullopt));
    EXPECT_TRUE(fs::exists(folder / core::kRecordingSessionFile));
    // Letting go leaves only the recording in the folder.
    EXPECT_FALSE(fs::exists(folder / core::kRecordingClaimFile));

    // A finished recording's folder stays its own.
    auto later = second.start(start_in(folder));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "the output directory already holds the turns of an earlier recording");
  }
}

// Not a test of its own: the second process of the tests below. Starts a recording on the folder it is
// given, says how that went, and stops it again or leaves it running as its process ends.
TEST(ChildProcess, StartsARecordingOnTheGivenFolder) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "runs only as the second process of another test";
  }
  static auto* recorder = new core::TrajectoryRecorder(core::RecordingHooks{});
  auto started = recorder->start(start_in(folder));
  std::printf("recording start: %s\n", started ? "started" : started.error().c_str());
  std::fflush(stdout);
  if (started && std::getenv(kStopVariable) != nullptr) {
    (void)core::finalize_recording(*recorder, std::nullopt);
  }
  // Left unreleased on purpose when it is not stopped: the process ends holding the folder.
}

std::string start_in_second_process(const fs::path& folder, bool stops) {
  velkor_test::ScopedEnv env(kFolderVariable, folder.string());
  if (stops) {
    env.set(kStopVariable, "1");
  }
  auto run = velkor_test::run({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=ChildProcess.StartsARecordingOnTheGivenFolder"},
                              "");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string marker = "recording start: ";
  const auto at = run.out.find(marker);
  if (at == std::string::npos) {
    return "no answer: " + run.out;
  }
  const auto end = run.out.find('\n', at);
  return run.out.substr(at + marker.size(), end - at - marker.size());
}

TEST(RecordingFolderClaim, ARecorderInAnotherProcessIsRefusedTheFolderThisOneHolds) {
  velkor_test::TempDir temp{"claim"};
  const fs::path folder = temp.path() / "recording";
  core::TrajectoryRecorder first(core::RecordingHooks{});
  ASSERT_TRUE(first.start(start_in(folder)));
  const auto before = files_under(folder);

  EXPECT_EQ(start_in_second_process(folder, true), kInUse);
  EXPECT_EQ(files_under(folder), before);
  EXPECT_TRUE(core::recording_state_snapshot(first).active);

  // The other way round, with a holder whose process ends without stopping: the folder is free again.
  const fs::path other = temp.path() / "left-running";
  ASSERT_EQ(start_in_second_process(other, false), "started");
  core::TrajectoryRecorder next(core::RecordingHooks{});
  EXPECT_TRUE(next.start(start_in(other)));
}

}  // namespace
