#include "ovro_driver_core/recording_recorder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host_hook_guard.hpp"
#include "ovro_driver_core/recording_files.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

// The video's verdict: a good video, an error text, or neither when nothing was recorded.
struct VideoOutcome {
  std::optional<RecordedVideo> good;
  std::optional<std::string> error;
};

VideoOutcome finalize_video(std::unique_ptr<VideoBackend> backend) {
  VideoOutcome outcome;
  if (backend == nullptr) {
    return outcome;
  }
  detail::HookFailures failures;
  auto called = detail::call_hook(failures, "video backend", [&] { return backend->finalize(); });
  backend.reset();
  using Answer = std::expected<std::optional<FinalizedVideo>, std::string>;
  Answer answer =
      called ? std::move(*called) : Answer(std::unexpect, failures.take().value_or("video backend failed"));
  if (!answer) {
    outcome.error = std::move(answer.error());
    return outcome;
  }
  if (!*answer) {
    return outcome;
  }
  const auto& video = **answer;
  const std::string path = video.path.string();
  if (!video.finalized) {
    outcome.error = "video backend did not finalize " + path;
    return outcome;
  }
  struct stat info {};
  if (::stat(video.path.c_str(), &info) != 0) {
    outcome.error = "finalized video is missing at " + path + ": " +
                    std::error_code(errno, std::generic_category()).message();
    return outcome;
  }
  if (info.st_size == 0) {
    outcome.error = "finalized video is empty at " + path;
    return outcome;
  }
  outcome.good = RecordedVideo{video.path, video.duration_ms, true};
  return outcome;
}

std::uint64_t stop_sampler(std::optional<CursorSampler> sampler) {
  if (!sampler) {
    return 0;
  }
  sampler->stop->store(true);
  if (!sampler->samples || !sampler->samples->valid()) {
    return 0;
  }
  try {
    return sampler->samples->get();
  } catch (...) {
    return 0;
  }
}

Value session_file_value(const RecorderState& state, std::uint64_t now_ms) {
  Value video;
  if (state.video) {
    video = {{"present", true},
             {"path", kRecordingVideoName},
             {"absolute_path", state.video->path.string()},
             {"duration_ms", state.video->duration_ms},
             {"finalized", true}};
  } else {
    video = {{"present", false}};
    if (state.last_error) {
      video["error"] = *state.last_error;
    }
  }
  return {
      {"schema_version", 1},
      {"started_at_monotonic_ms", now_ms},
      {"video", std::move(video)},
      {"cursor", {{"present", state.cursor_sample_count > 0}, {"sample_count", state.cursor_sample_count}}}};
}

// What a recording writes into its folder: turn folders, the session file (and its temporary form while
// it is written) and the video under its fixed name.
bool is_recording_file(std::string_view name) {
  constexpr std::string_view kPrefix = "turn-";
  if (name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
      name.find_first_not_of("0123456789", kPrefix.size()) == std::string_view::npos) {
    return true;
  }
  return name == kRecordingSessionFile || name == kRecordingVideoName ||
         name == std::filesystem::path(kRecordingSessionFile).replace_extension("tmp").native();
}

bool holds_recording_files(const std::filesystem::path& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (is_recording_file(it->path().filename().native())) {
      return true;
    }
  }
  return false;
}

}  // namespace

TrajectoryRecorder::TrajectoryRecorder(std::optional<RecordingHooks> hooks,
                                       const support::runtime::Clock& clock)
    : hooks_(std::move(hooks)), clock_(clock) {}

TrajectoryRecorder::Guard TrajectoryRecorder::lock() {
  return Guard(std::unique_lock(mutex_), state_);
}

RecordingHooks TrajectoryRecorder::hooks() const {
  return hooks_ ? *hooks_ : installed_recording_hooks();
}

std::expected<void, std::string> TrajectoryRecorder::start(RecordingStart start) {
  // Every file call stops at a NUL: the folder made would not be the folder named.
  if (start.output_dir.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string("the output directory could not be inspected safely"));
  }
  // Checked before anything is made, and made under the lock, so that a refused start leaves the file
  // system as it was: no other start can take up a folder this one is about to remove again.
  auto state = lock();
  if (state->active) {
    return std::unexpected(std::string("a recording is already active"));
  }
  std::vector<std::filesystem::path> made;
  if (auto created = create_private_dirs(start.output_dir, &made); !created) {
    return std::unexpected(created.error().message());
  }
  // Another recording writing here, in this process or another, would lose this one's turns to its own
  // turn numbers and its session file to this one's: the folder is claimed before it is looked at.
  auto claim = RecordingFolderClaim::take(start.output_dir);
  if (!claim) {
    remove_made_dirs(made);
    if (claim.error() == std::errc::device_or_resource_busy) {
      return std::unexpected(std::string("the output directory is in use by another recording"));
    }
    return std::unexpected(claim.error().message());
  }
  // Turn numbers start at 1 again, so an earlier recording's turn folders would refuse every turn while
  // the recording looked healthy, and finalisation would replace its session file: one folder holds one
  // recording. Checked once the folder exists, as a path through ".." may reach it only then.
  if (holds_recording_files(start.output_dir)) {
    claim->release();
    remove_made_dirs(made);
    return std::unexpected(
        std::string("the output directory already holds the turns of an earlier recording"));
  }
  state->folder_claim = std::move(*claim);
  state->active = true;
  ++state->generation;
  state->output_dir = std::move(start.output_dir);
  state->session_filter = std::move(start.session_filter);
  state->state_capture_budget_ms = start.state_capture_budget_ms;
  state->video_backend = std::move(start.video_backend);
  state->cursor_sampler = std::move(start.cursor_sampler);
  state->click_point_mapper = std::move(start.click_point_mapper);
  state->raw_click_points = start.raw_click_points;
  state->started_at_ms = unix_time_millis(clock_);
  state->started_instant = clock_.now_monotonic();
  state->next_turn = 1;
  return {};
}

RecordingSnapshot recording_state_snapshot(TrajectoryRecorder& recorder) {
  auto state = recorder.lock();
  RecordingSnapshot snapshot;
  snapshot.output_dir = state->output_dir;
  snapshot.last_error = state->last_error;
  if (state->video) {
    snapshot.video_path = state->video->path;
  }
  snapshot.session_filter = state->session_filter;
  snapshot.next_turn = state->next_turn;
  snapshot.active = state->active;
  snapshot.has_video_backend = state->video_backend != nullptr;
  return snapshot;
}

std::expected<void, std::string> finalize_recording(TrajectoryRecorder& recorder,
                                                    std::optional<std::string_view> session_key) {
  std::optional<std::filesystem::path> output_dir;
  // Let go of last, once the session file is written: until then the folder is still being written.
  std::optional<RecordingFolderClaim> claim;
  std::unique_ptr<VideoBackend> backend;
  std::optional<CursorSampler> sampler;
  {
    auto state = recorder.lock();
    if (!state->active) {
      return {};
    }
    if (session_key && state->session_filter != *session_key) {
      return {};
    }
    state->session_filter.reset();
    output_dir = state->output_dir;
    claim = std::move(state->folder_claim);
    state->folder_claim.reset();
    backend = std::move(state->video_backend);
    sampler = std::move(state->cursor_sampler);
    state->cursor_sampler.reset();
    state->active = false;
    state->output_dir.reset();
    state->next_turn = 1;
    state->started_at_ms = 0;
    state->started_instant.reset();
  }

  // Host components run without the lock: turns of the ended generation are discarded meanwhile.
  auto video = finalize_video(std::move(backend));
  const auto sample_count = stop_sampler(std::move(sampler));

  auto state = recorder.lock();
  if (video.error) {
    state->last_error = video.error;
  } else if (video.good) {
    state->last_error.reset();
  }
  state->video = video.good;
  state->cursor_sample_count = sample_count;
  if (output_dir) {
    // A session file that cannot be written leaves no trace, as the recording's result says nothing of it.
    (void)write_json_atomically(*output_dir / kRecordingSessionFile,
                                session_file_value(*state, unix_time_millis(recorder.clock())));
  }
  if (video.error) {
    return std::unexpected("video finalization failed: " + *video.error);
  }
  return {};
}

}  // namespace ovro_driver_core
