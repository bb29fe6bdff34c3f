#pragma once

// The trajectory recorder a driver runtime holds for its whole life: whether a recording runs, where it
// writes, the host's video backend and cursor sampler, and the finalisation that closes them and writes
// "session.json". One mutex guards the state; host components are never called with it held, so a stuck
// video backend cannot block later tool calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/recording_files.hpp"
#include "ovro_driver_core/recording_hooks.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

struct FinalizedVideo {
  std::filesystem::path path;
  bool fragmented = false;  // stored by the backend's contract, written nowhere
  std::uint64_t duration_ms = 0;
  bool finalized = false;
};

// Attached by the host at start; finalised once, then released.
class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // A video, nothing when none was recorded, or an error's display text.
  virtual std::expected<std::optional<FinalizedVideo>, std::string> finalize() = 0;
};

// A host thread sampling the cursor until the stop flag is set; its result is the number of samples.
struct CursorSampler {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::future<std::uint64_t>> samples;
};

struct RecordedVideo {
  std::filesystem::path path;
  std::uint64_t duration_ms = 0;
  bool finalized = true;
};

struct RecorderState {
  std::optional<std::uint64_t> state_capture_budget_ms;
  // A namespaced session key: only calls of that session are recorded and only its end finalises.
  std::optional<std::string> session_filter;
  std::optional<std::filesystem::path> output_dir;
  // Held while the recording runs, so that no other recording takes up output_dir meanwhile.
  std::optional<RecordingFolderClaim> folder_claim;
  std::optional<std::string> last_error;
  std::optional<RecordedVideo> video;
  std::optional<CursorSampler> cursor_sampler;
  std::optional<std::chrono::steady_clock::time_point> started_instant;
  std::uint64_t generation = 0;
  std::uint64_t started_at_ms = 0;
  std::unique_ptr<VideoBackend> video_backend;
  std::uint64_t cursor_sample_count = 0;
  std::uint32_t next_turn = 1;
  bool active = false;
  std::shared_ptr<ClickPointMapper> click_point_mapper;
  bool raw_click_points = false;
};

struct RecordingSnapshot {
  std::optional<std::filesystem::path> output_dir;
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> video_path;
  std::optional<std::string> session_filter;
  std::uint32_t next_turn = 1;
  bool active = false;
  bool has_video_backend = false;
};

// What the host's start supplies.
struct RecordingStart {
  std::filesystem::path output_dir;
  std::optional<std::string> session_filter;
  std::optional<std::uint64_t> state_capture_budget_ms;
  std::unique_ptr<VideoBackend> video_backend;
  std::optional<CursorSampler> cursor_sampler;
  std::shared_ptr<ClickPointMapper> click_point_mapper;
  bool raw_click_points = false;
};

class TrajectoryRecorder {
 public:
  // Without `hooks` the recorder uses the process-wide slots.
  explicit TrajectoryRecorder(
      std::optional<RecordingHooks> hooks = std::nullopt,
      const support::runtime::Clock& clock = support::runtime::SystemClock::instance());
  TrajectoryRecorder(const TrajectoryRecorder&) = delete;
  TrajectoryRecorder& operator=(const TrajectoryRecorder&) = delete;

  class Guard {
   public:
    RecorderState* operator->() const { return state_; }
    RecorderState& operator*() const { return *state_; }

   private:
    friend class TrajectoryRecorder;
    Guard(std::unique_lock<std::mutex> lock, RecorderState& state) : lock_(std::move(lock)), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    RecorderState* state_;
  };
  Guard lock();

  // The host's start: makes the folder (0700), claims it and begins a new generation. Refused while one
  // runs, for a folder another recording holds (in any process), for a folder that already holds a file
  // of an earlier recording, and for a path holding NUL.
  std::expected<void, std::string> start(RecordingStart start);

  RecordingHooks hooks() const;
  const support::runtime::Clock& clock() const { return clock_; }

 private:
  std::mutex mutex_;
  RecorderState state_;
  std::optional<RecordingHooks> hooks_;
  const support::runtime::Clock& clock_;
};

RecordingSnapshot recording_state_snapshot(TrajectoryRecorder& recorder);

// Closes the active recording. With a session key, only the recording filtered on that exact key.
std::expected<void, std::string> finalize_recording(TrajectoryRecorder& recorder,
                                                    std::optional<std::string_view> session_key);

inline constexpr std::string_view kRecordingVideoName = "recording.mp4";
inline constexpr std::string_view kRecordingSessionFile = "session.json";

}  // namespace ovro_driver_core
