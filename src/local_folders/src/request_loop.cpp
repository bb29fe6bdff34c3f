#include "local_folders/request_loop.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "folder_work.hpp"
#include "local_folders/folder_error.hpp"
#include "local_folders/folder_operations.hpp"
#include "local_folders/store.hpp"
#include "record_members.hpp"
#include "services/common.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

constexpr std::chrono::milliseconds kBackoffStart{500};
constexpr std::chrono::milliseconds kBackoffCap{30'000};

// The same pairing: the same company, worker and device, and the same token.
bool same_pairing(const Saved& a, const Saved& b) {
  return a.origin == b.origin && a.company == b.company && a.worker == b.worker &&
         a.device_id == b.device_id && a.device_token == b.device_token;
}

std::optional<FilesOffer> read_offer(const Value& value) {
  const auto members = record_members<3>(value, {"id", "action", "arguments"}, Members::any);
  if (!members ||
      std::ranges::any_of(*members, [](const Value* m) { return m == nullptr || !m->is_string(); })) {
    return std::nullopt;
  }
  return FilesOffer{(*members)[0]->get<std::string>(), (*members)[1]->get<std::string>(),
                    (*members)[2]->get<std::string>()};
}

std::stop_token loop_token(const LoopStop& stop) {
  return stop.source.get_token();
}

// Clears the registration and `online` only when both are still this loop's own.
void release_loop(const LoopEnvironment& environment, const std::shared_ptr<LoopStop>& stop,
                  std::uint64_t generation) {
  if (auto record = environment.folders->record.lock()) {
    auto& r = **record;
    if (r.generation == generation && r.poll_stop == stop) {
      r.poll_stop.reset();
      r.online = false;
    }
  }
  environment.publish();
}

void post_completion(const FilesRelayContext& context, const FilesOffer& offer, std::string outcome,
                     const LoopStop& stop) {
  Value body = Value::object();
  body["raw_json"] = std::move(outcome);
  body["request_id"] = offer.id;
  body["success"] = true;
  // The reply and any failure are dropped: the company asks again if it must.
  (void)context.connection->post("files/completed", body, &context.identity.device_token,
                                 kFilesCompletedReplyCap, loop_token(stop));
}

}  // namespace

std::optional<FilesPoll> read_files_poll(const Value& value) {
  const auto members = record_members<2>(value, {"request", "enabled"}, Members::any);
  if (!members) {
    return std::nullopt;
  }
  const auto [request, enabled] = *members;
  if (enabled == nullptr || !enabled->is_boolean()) {
    return std::nullopt;
  }
  FilesPoll poll;
  poll.enabled = enabled->get<bool>();
  if (request != nullptr && !request->is_null()) {
    poll.request = read_offer(*request);
    if (!poll.request) {
      return std::nullopt;
    }
  }
  return poll;
}

Value files_poll_body(Value folders) {
  Value body = Value::object();
  body["folders"] = std::move(folders);
  body["platform"] = services::kPlatformName;
  body["wait_ms"] = kFilesPollWaitMs;
  return body;
}

std::chrono::milliseconds files_poll_backoff(std::uint32_t failures, std::uint64_t random) {
  const auto shift = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 6);
  const auto base = std::min<std::int64_t>(kBackoffStart.count() << shift, kBackoffCap.count());
  const auto half = static_cast<std::uint64_t>(base / 2);
  return std::chrono::milliseconds(half + random % (half + 1));
}

std::uint64_t random_from_uuid() {
  const auto bytes = support::uuid::v4_bytes();
  std::uint64_t value = 0;
  for (std::size_t i = 8; i < 16; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

namespace {

// Registers and starts the loop; the loop's stop and generation when no thread could be made for it.
// The relay client is built outside the store lock, from a copy of the pairing, and the loop registered
// only when the store still holds that pairing and no loop.
std::optional<std::pair<std::shared_ptr<LoopStop>, std::uint64_t>> start_files_poll_task(
    const LoopEnvironment& environment, const services::CompanyRelay& relay) {
  std::optional<Saved> saved;
  if (auto record = environment.folders->record.lock(); record && !(*record)->poll_stop && (*record)->saved) {
    saved = (*record)->saved->clone();
  }
  if (!saved) {
    return std::nullopt;
  }
  auto connection = relay.connect(saved->origin);
  const auto origin = relay.company_origin(saved->origin);
  if (!connection || !origin) {
    return std::nullopt;
  }
  FilesRelayContext context{
      std::move(connection),
      {saved->device_id, saved->device_token.clone(), saved->origin, saved->company, saved->worker}};
  if (relay.identity_refused(context.identity, *origin)) {
    return std::nullopt;
  }
  auto record = environment.folders->record.lock();
  if (!record || (*record)->poll_stop || !(*record)->saved || !same_pairing(*(*record)->saved, *saved)) {
    return std::nullopt;
  }
  auto& r = **record;
  auto stop = std::make_shared<LoopStop>();
  r.poll_stop = stop;
  const auto generation = r.generation;
  auto shared_context = std::make_shared<const FilesRelayContext>(std::move(context));
  // Registered only once a thread runs it: a loop queued behind busy workers may never poll.
  auto task = environment.runtime->spawn_at_once(
      [environment, shared_context, stop, generation](std::stop_token task_stop) {
        run_files_poll_loop(environment, *shared_context, stop, generation, std::move(task_stop));
      });
  if (!task.ready() || environment.runtime->stop_token().stop_requested()) {
    return std::nullopt;
  }
  if (auto ended = task.get(); ended || ended.error().kind != support::runtime::TaskErrorKind::cancelled) {
    return std::nullopt;
  }
  return std::pair{stop, generation};
}

}  // namespace

void ensure_files_poll_task(const LoopEnvironment& environment, const services::CompanyRelay& relay) {
  // A loop that no thread took never runs: it lets its place go, so that the next ensure starts one, and
  // the page is told the company is not reached.
  if (auto refused = start_files_poll_task(environment, relay)) {
    release_loop(environment, refused->first, refused->second);
  }
}

void sleep_while_sharing(const LoopEnvironment& environment, std::uint64_t generation, const LoopStop& stop,
                         std::chrono::milliseconds wait) {
  auto& clock = *environment.clock;
  const auto deadline = clock.now_monotonic() + wait;
  while (clock.now_monotonic() < deadline &&
         is_sharing_current(*environment.folders, generation, stop.flag)) {
    (void)clock.sleep_for(loop_token(stop), kWaitSlice);
  }
}

std::string answer_files_offer(const LoopEnvironment& environment, const FilesOffer& offer,
                               std::uint64_t generation, const LoopStop& stop) {
  const auto arguments = read_arguments(offer.arguments);
  if (!arguments) {
    return folder_error_json(FolderError::invalid_path);
  }
  std::optional<std::string> root;
  {
    auto record = environment.folders->record.lock();
    if (record && (*record)->generation == generation && (*record)->saved && !stop.flag.load()) {
      for (const auto& grant : (*record)->saved->folders) {
        if (grant.id == arguments->folder_id) {
          root = grant.path;
          break;
        }
      }
    }
  }
  if (!root) {
    return std::string(kFolderNotSharedJson);
  }
  auto slot = FolderWorkSlot::take(environment.folders->running, *root, FolderWorkKind::operation);
  if (!slot) {
    // The folder is known stalled, or every operation it, or all folders, may hold is held: no thread
    // more is spent on them.
    return folder_error_json(FolderError::folder_unavailable);
  }
  const auto held = slot;
  // The operation's own stop: the loop's, or the loop no longer waiting for it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::stop_callback forward(loop_token(stop), [cancel] { cancel->store(true); });
  auto so_far = offer.action == "search" ? std::make_shared<SearchSoFar>() : nullptr;
  auto task = environment.runtime->spawn_blocking([root = std::move(*root), action = offer.action,
                                                   arguments = *arguments, cancel, so_far,
                                                   slot = std::move(slot)]() mutable {
    auto result = run_folder_request(root, action, arguments, *cancel, so_far.get());
    // Its place is free once the answer is: the folder's next request may follow at once.
    slot.reset();
    return result;
  });
  // One call on a share that never answers must hold neither this answer nor the next request's: the
  // wait has a bound, and what runs past it is left to end by itself, counted against its folder.
  auto& clock = *environment.clock;
  const auto deadline = clock.now_monotonic() + kFolderAnswerWait;
  while (!task.ready() && clock.now_monotonic() < deadline && !stop.flag.load()) {
    (void)task.wait_for(kWaitSlice);
  }
  if (!task.ready()) {
    cancel->store(true);
    held->mark_stalled();
    if (stop.flag.load()) {
      return folder_error_json(FolderError::cancelled);
    }
    if (so_far) {
      Value found = Value::object();
      found["matches"] = so_far->matches();
      found["truncated"] = true;
      Value outcome = Value::object();
      outcome["ok"] = std::move(found);
      return support::json::write_compact(outcome);
    }
    return folder_error_json(FolderError::read_failed);
  }
  auto result = task.get();
  if (!result) {
    return folder_error_json(FolderError::read_failed);
  }
  if (!*result) {
    if (result->error() == FolderError::permission_denied) {
      environment.publish();
    }
    return folder_error_json(result->error());
  }
  Value outcome = Value::object();
  outcome["ok"] = std::move(**result);
  return support::json::write_compact(outcome);
}

void run_files_poll_loop(const LoopEnvironment& environment, const FilesRelayContext& context,
                         const std::shared_ptr<LoopStop>& stop, std::uint64_t generation,
                         std::stop_token task_stop) {
  std::stop_callback shutting_down(task_stop, [&stop] { stop->request(); });
  auto& clock = *environment.clock;
  std::uint32_t failures = 0;
  while (is_sharing_current(*environment.folders, generation, stop->flag)) {
    const auto started = clock.now_monotonic();
    const auto body = files_poll_body(shared_folders_for_poll(*environment.folders));
    const auto reply = context.connection->post("files/poll", body, &context.identity.device_token,
                                                kFilesPollReplyCap, loop_token(*stop));
    const auto poll = reply ? read_files_poll(*reply) : std::nullopt;
    // A poll cut short by the stop tells nothing about the company.
    if (!is_sharing_current(*environment.folders, generation, stop->flag)) {
      break;
    }
    if (!poll) {
      failures = failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1;
      if (set_files_poll_status(*environment.folders, generation, false, std::nullopt)) {
        environment.publish();
      }
      sleep_while_sharing(environment, generation, *stop, files_poll_backoff(failures, environment.random()));
      continue;
    }
    failures = 0;
    if (set_files_poll_status(*environment.folders, generation, true, poll->enabled)) {
      environment.publish();
    }
    if (!poll->request) {
      if (clock.now_monotonic() - started < kQuickPollPause) {
        sleep_while_sharing(environment, generation, *stop, kQuickPollPause);
      }
      continue;
    }
    // A loop stopped meanwhile serves nothing more: the folders may already be another pairing's, and
    // its completion post is aborted by the same stop.
    auto outcome = answer_files_offer(environment, *poll->request, generation, *stop);
    post_completion(context, *poll->request, std::move(outcome), *stop);
  }
  release_loop(environment, stop, generation);
}

}  // namespace velkor_tarvo::local_folders
