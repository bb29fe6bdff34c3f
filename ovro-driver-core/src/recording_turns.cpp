#include "ovro_driver_core/recording_turns.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "host_hook_guard.hpp"
#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "recording_turn_values.hpp"
#include "support/log.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

std::optional<double> number_argument(const Value& arguments, const char* name) {
  const auto* value = json_members::member(&arguments, name);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

Value without_underscore_members(const Value& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  Value kept = Value::object();
  for (const auto& [key, value] : arguments.items()) {
    if (!key.starts_with('_')) {
      kept[key] = value;
    }
  }
  return kept;
}

bool session_matches(const std::optional<std::string>& filter, const TurnRequest& request) {
  return !filter || filter == request.session_key || filter == request.transport_session_id;
}

void log_discarded() {
  support::log::get("ovro_driver_core::recording")
      ->warn("discarding a turn from an inactive recording generation");
}

bool generation_current(const RecorderState& state, std::uint64_t generation) {
  return state.active && state.generation == generation;
}

std::uint32_t read_be32(const Png& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Whether the point lies inside the PNG it refers to; anything unreadable only makes it invalid.
bool point_inside_png(const std::optional<Png>& image, const std::optional<ClickPoint>& point) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!image || !point || image->size() < 24) {
    return false;
  }
  const Png& bytes = *image;
  if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) || bytes[12] != 'I' ||
      bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
    return false;
  }
  const auto [x, y] = *point;
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) {
    return false;
  }
  return x < static_cast<double>(read_be32(bytes, 16)) && y < static_cast<double>(read_be32(bytes, 20));
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

// A hook that threw left the observation or the turn without its answer; the recording says which.
void keep_hook_failure(RecorderState& state, std::optional<std::string> failure) {
  if (failure) {
    state.last_error = std::move(failure);
  }
}

}  // namespace

void ClickSourceSlot::deposit_image(Png image, ClickPoint point) {
  std::lock_guard lock(mutex_);
  content_.image = std::move(image);
  content_.point = point;
  content_.failure_reason.reset();
}

void ClickSourceSlot::deposit_failure(std::string reason) {
  std::lock_guard lock(mutex_);
  content_.image.reset();
  content_.failure_reason = std::move(reason);
}

ClickSourceSlot::Content ClickSourceSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(content_, Content{});
}

bool is_click_tool(std::string_view tool) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  return facts != nullptr && facts->clicks;
}

std::string turn_folder_name(std::uint32_t number) {
  return fmt::format("turn-{:05}", number);
}

std::expected<void, std::error_code> write_observation_files(const RecordingDir& dir, std::string_view prefix,
                                                             const TurnObservation& observation) {
  if (observation.state_text) {
    if (auto written = dir.write_new_file(std::string(prefix) + "_state.json", *observation.state_text);
        !written) {
      return written;
    }
  }
  if (observation.window_image) {
    if (auto written = dir.write_new_file(std::string(prefix) + ".png", *observation.window_image);
        !written) {
      return written;
    }
  }
  return {};
}

std::optional<PendingTurn> begin_turn(TrajectoryRecorder& recorder, TurnRequest request) {
  PendingTurn turn;
  std::shared_ptr<ClickPointMapper> mapper;
  bool raw_click_points = false;
  {
    auto state = recorder.lock();
    if (!state->active || !state->output_dir || !session_matches(state->session_filter, request)) {
      return std::nullopt;
    }
    const auto number = state->next_turn++;
    turn.turn_dir = *state->output_dir / turn_folder_name(number);
    turn.generation = state->generation;
    turn.recording_started_at_ms = state->started_at_ms;
    turn.state_capture_budget_ms = state->state_capture_budget_ms;
    mapper = state->click_point_mapper;
    raw_click_points = state->raw_click_points;
  }
  const auto hooks = recorder.hooks();
  const bool click = is_click_tool(request.tool);

  turn.arguments = without_underscore_members(request.arguments);
  turn.pid = json_members::signed_of(json_members::member(&request.arguments, "pid"));
  detail::HookFailures failures;
  std::optional<ClickPoint> resolver_point;
  std::optional<ResolvedTarget> resolved;
  if (turn.pid && hooks.target_window_resolver != nullptr) {
    resolved = detail::call_hook(failures, "target-window resolver", [&] {
                 return hooks.target_window_resolver->resolve(*turn.pid, request.arguments, click);
               }).value_or(std::nullopt);
  }
  if (resolved) {
    turn.window_id = resolved->window_id;
    resolver_point = resolved->click_point;
  } else {
    turn.window_id = json_members::count_of(json_members::member(&request.arguments, "window_id"));
  }
  if (click) {
    const auto x = number_argument(request.arguments, "x");
    const auto y = number_argument(request.arguments, "y");
    if (x && y) {
      if (raw_click_points) {
        turn.click_point = ClickPoint{*x, *y};
      } else if (mapper != nullptr) {
        turn.click_point = detail::call_hook(failures, "click-point mapper", [&] {
                             return mapper->map(request.arguments, turn.window_id, turn.pid, *x, *y);
                           }).value_or(std::nullopt);
      }
    } else {
      turn.click_point = resolver_point;
    }
  }

  if (request.state_capture_allowed) {
    StateCaptureMode mode = StateCaptureDisabled{kStateCaptureDisabled};
    if (turn.state_capture_budget_ms) {
      mode = request.predicted_refusal ? StateCaptureMode(StateCaptureDisabled{kActionRefusedBeforeDispatch})
                                       : StateCaptureMode(StateCaptureEnabled{*turn.state_capture_budget_ms});
    }
    turn.before = capture_application_state(hooks, turn.window_id, turn.pid, mode);
  } else {
    turn.before.window_image_status = kPrivacySuppressed;
  }

  {
    auto state = recorder.lock();
    if (!generation_current(*state, turn.generation)) {
      return std::nullopt;
    }
    keep_hook_failure(*state, failures.take());
    keep_hook_failure(*state, std::move(turn.before.hook_failure));
    auto dir = RecordingDir::create_new(turn.turn_dir);
    if (!dir) {
      state->last_error = error_text(dir.error());
    } else if (auto written = write_observation_files(*dir, "before", turn.before); !written) {
      state->last_error = error_text(written.error());
    }
    if (dir) {
      turn.dir = std::move(*dir);
    }
  }

  if (request.state_capture_allowed && click && turn.window_id && turn.pid) {
    turn.click_source = std::make_shared<ClickSourceSlot>(*turn.window_id, *turn.pid);
  }
  turn.tool = std::move(request.tool);
  turn.call_started_at_ms = request.call_started_at_ms;
  turn.predicted_refusal = std::move(request.predicted_refusal);
  turn.state_capture_allowed = request.state_capture_allowed;
  return turn;
}

void record_turn(TrajectoryRecorder& recorder, PendingTurn turn, std::string_view result_summary,
                 const std::optional<ActionRecord>& action_record, bool result_error) {
  {
    auto state = recorder.lock();
    if (!generation_current(*state, turn.generation)) {
      log_discarded();
      return;
    }
  }
  const auto hooks = recorder.hooks();
  TurnObservation after;
  const bool refused_record = action_record && action_record->effect == ActionEffect::refused;
  if (!turn.state_capture_allowed) {
    after.window_image_status = kPrivacySuppressed;
  } else {
    StateCaptureMode mode = StateCaptureDisabled{kStateCaptureDisabled};
    if (turn.state_capture_budget_ms) {
      const bool refused_before_dispatch =
          result_error && (action_record ? refused_record : turn.predicted_refusal.has_value());
      mode = refused_before_dispatch ? StateCaptureMode(StateCaptureDisabled{kActionRefusedBeforeDispatch})
                                     : StateCaptureMode(StateCaptureEnabled{*turn.state_capture_budget_ms});
    }
    after = capture_application_state(hooks, turn.window_id, turn.pid, mode);
  }

  // Everything up to the file writes needs no recorder state, so the click marker (a host component)
  // runs before the lock is taken again.
  TurnFacts facts;
  facts.tool = turn.tool;
  facts.arguments = &turn.arguments;
  facts.result_error = result_error;
  facts.click = is_click_tool(turn.tool);
  if (turn.click_source) {
    auto content = turn.click_source->take();
    facts.slot_image = std::move(content.image);
    facts.slot_failure = std::move(content.failure_reason);
    if (facts.slot_image) {
      facts.point = content.point;
    }
  }
  if (!facts.slot_image) {
    facts.point = turn.click_point;
  }
  const auto& source_image = facts.slot_image ? facts.slot_image : turn.before.window_image;
  facts.point_valid = point_inside_png(source_image, facts.point);
  if (action_record) {
    facts.action_truth = action_record_to_recording_value(*action_record);
  }
  if (turn.predicted_refusal && turn.before.state_reason == kActionRefusedBeforeDispatch &&
      !(result_error && (!action_record || refused_record))) {
    turn.before.state_summary.reset();
    turn.before.state_text.reset();
    turn.before.state_reason = kSkippedPredictedRefusal;
    turn.before.state_disabled = false;
  }
  facts.refused_before_target_resolution =
      result_error && facts.click && !facts.point_valid && (!action_record || refused_record);
  facts.refused_before_dispatch = result_error && facts.click && refused_record;
  facts.semantic_click = is_semantic_click(facts);
  std::optional<Png> marked;
  detail::HookFailures marker_failure;
  if (marks_click(facts) && facts.point_valid && hooks.click_marker != nullptr) {
    marked = detail::call_hook(marker_failure, "click marker", [&] {
               return hooks.click_marker->mark(*source_image, facts.point->first, facts.point->second);
             }).value_or(std::nullopt);
  }
  facts.click_marked = marked.has_value();

  auto state = recorder.lock();
  if (!generation_current(*state, turn.generation)) {
    log_discarded();
    return;
  }
  keep_hook_failure(*state, std::move(after.hook_failure));
  keep_hook_failure(*state, marker_failure.take());
  auto fail = [&](const std::error_code& error) { state->last_error = error_text(error); };
  if (!turn.dir) {
    auto dir = RecordingDir::create_new(turn.turn_dir);
    if (!dir) {
      return fail(dir.error());
    }
    turn.dir = std::move(*dir);
  }
  const RecordingDir& dir = *turn.dir;
  const auto now_ms = unix_time_millis(recorder.clock());
  const Value action =
      action_file_value(facts, result_summary, now_ms, turn.call_started_at_ms, turn.recording_started_at_ms);
  if (auto written = dir.write_json_atomically("action.json", action); !written) {
    return fail(written.error());
  }
  if (auto written = write_observation_files(dir, "after", after); !written) {
    return fail(written.error());
  }
  if (facts.slot_image) {
    if (auto written = dir.write_new_file("click_source.png", *facts.slot_image); !written) {
      return fail(written.error());
    }
  }
  if (after.state_text) {
    if (auto written = dir.write_new_file("app_state.json", *after.state_text); !written) {
      return fail(written.error());
    }
  }
  if (after.window_image) {
    if (auto written = dir.write_new_file("screenshot.png", *after.window_image); !written) {
      return fail(written.error());
    }
  }
  if (marked) {
    if (auto written = dir.write_new_file("click.png", *marked); !written) {
      return fail(written.error());
    }
  }
  const bool target_known = turn.pid.has_value() && turn.state_capture_allowed;
  if (auto written = dir.write_json_atomically("evidence.json",
                                               evidence_file_value(facts, turn.before, after, target_known));
      !written) {
    return fail(written.error());
  }
}

}  // namespace ovro_driver_core
