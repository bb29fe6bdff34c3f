#include "local_folders/folder_event.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "folder_work.hpp"
#include "services/common.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

bool is_lower_hex32(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_worker_id(std::string_view text) {
  return text.starts_with("wk-") && is_lower_hex32(text.substr(3));
}

// One event's probes: its threads take the folders in turn; an answer is kept only while the event waits.
struct ProbeRound {
  std::mutex guard;
  std::condition_variable answered_cv;
  std::vector<std::string> paths;
  std::vector<std::string_view> states;  // empty until probed
  std::size_t next = 0;
  std::size_t answered = 0;
  bool ended = false;  // the event stopped waiting: nothing more is probed
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kProbeWait;
};

// How often a probe asks again for a folder's place while other work holds it.
constexpr std::chrono::milliseconds kPlaceRetry{5};

// A place for the folder's probe, asked for again while the event waits: other events' probes hold
// places for a moment, a share that does not answer holds them until the event gives up.
std::shared_ptr<FolderWorkSlot> take_place(ProbeRound& round,
                                           const std::shared_ptr<RunningOperations>& running,
                                           const std::string& path) {
  for (;;) {
    if (auto slot = FolderWorkSlot::take(running, path)) {
      return slot;
    }
    {
      std::lock_guard lock(round.guard);
      if (round.ended || std::chrono::steady_clock::now() >= round.deadline) {
        return nullptr;
      }
    }
    std::this_thread::sleep_for(kPlaceRetry);
  }
}

void probe_in_turn(ProbeRound& round, const std::shared_ptr<RunningOperations>& running) {
  for (;;) {
    std::size_t at = 0;
    {
      std::lock_guard lock(round.guard);
      if (round.ended || round.next == round.paths.size()) {
        return;
      }
      at = round.next++;
    }
    // A folder whose share holds its bound, or all folders' bound, past the event's wait is not looked at:
    // it is shown missing.
    const auto slot = take_place(round, running, round.paths[at]);
    const auto state = slot ? probe_folder_state(round.paths[at]) : std::string_view("missing");
    {
      std::lock_guard lock(round.guard);
      round.states[at] = state;
      ++round.answered;
    }
    round.answered_cv.notify_all();
  }
}

std::vector<std::string_view> probe_folder_states(LocalFolders& folders, support::runtime::Runtime& runtime,
                                                  const std::vector<Grant>& grants) {
  auto round = std::make_shared<ProbeRound>();
  for (const auto& grant : grants) {
    round->paths.push_back(grant.path);
  }
  round->states.resize(grants.size());
  std::size_t probing = 0;
  for (std::size_t i = 0; i < std::min(kProbeThreads, grants.size()); ++i) {
    auto task =
        runtime.spawn_blocking([round, running = folders.running] { probe_in_turn(*round, running); });
    probing += task.ready() && !task.get() ? 0 : 1;
  }
  std::unique_lock lock(round->guard);
  if (probing > 0) {
    round->answered_cv.wait_until(lock, round->deadline, [&] { return round->answered == grants.size(); });
  }
  round->ended = true;
  auto states = round->states;
  for (auto& state : states) {
    state = state.empty() ? std::string_view("missing") : state;
  }
  return states;
}

struct Snapshot {
  std::string worker;
  std::vector<Grant> folders;
  bool online = false;
  bool picking = false;
  std::optional<bool> enabled;
  std::optional<std::string> error;
};

}  // namespace

std::string_view probe_folder_state(const std::string& path) {
  if (path.empty()) {
    return "missing";
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (dir) {
    return "ready";
  }
  return errno == EACCES || errno == EPERM ? "permission" : "missing";
}

std::optional<Value> folder_event_detail(LocalFolders& folders, support::runtime::Runtime& runtime) {
  Snapshot snapshot;
  {
    auto record = folders.record.lock();
    if (!record) {
      return std::nullopt;
    }
    const auto& r = **record;
    if (r.saved) {
      snapshot.worker = r.saved->worker;
      snapshot.folders = r.saved->folders;
    }
    snapshot.online = r.online;
    snapshot.picking = r.picking;
    snapshot.enabled = r.enabled;
    snapshot.error = r.error;
  }
  // Keys in byte order give each folder object its members as id, name, state.
  const auto states = probe_folder_states(folders, runtime, snapshot.folders);
  auto list = Value::array();
  for (std::size_t i = 0; i < snapshot.folders.size(); ++i) {
    const auto& grant = snapshot.folders[i];
    list.push_back({{"id", grant.id}, {"name", grant.name}, {"state", states[i]}});
  }
  Value detail = Value::object();
  detail["enabled"] = snapshot.enabled ? Value(*snapshot.enabled) : Value(nullptr);
  detail["error"] = snapshot.error ? Value(*snapshot.error) : Value(nullptr);
  detail["folders"] = std::move(list);
  detail["online"] = snapshot.online;
  detail["picking"] = snapshot.picking;
  detail["platform"] = services::kPlatformName;
  detail["worker"] = snapshot.worker;
  return detail;
}

std::string folder_event_script(const Value& detail) {
  return "window.dispatchEvent(new CustomEvent('velkor-local-folders',{detail:" +
         support::json::write_script_literal(detail) + "}));";
}

bool is_pairing_code(std::string_view text) {
  return text.size() >= 32 && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                  c == '-';
         });
}

std::optional<FolderNavigation> read_folder_navigation(std::string_view target, std::string_view console,
                                                       std::string_view nonce) {
  const auto url = support::url::parse(target);
  if (!url || !url->pathname().starts_with(kFoldersAddressPrefix)) {
    return std::nullopt;
  }
  const auto console_url = support::url::parse(console);
  if (!console_url || !url->same_origin(*console_url) || url->protocol() != "https:" ||
      !url->username().empty() || !url->password().empty() || url->has_query() || url->has_fragment() ||
      !is_lower_hex32(nonce)) {
    return FolderIgnored{};
  }
  std::vector<std::string_view> segments;
  auto rest = url->pathname().substr(kFoldersAddressPrefix.size());
  for (;;) {
    const auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (segments.size() < 3 || segments[1] != nonce || !is_worker_id(segments[2])) {
    return FolderIgnored{};
  }
  const std::string worker(segments[2]);
  if (segments.size() == 3 && segments[0] == "status") {
    return FolderStatus{worker};
  }
  if (segments.size() == 4 && segments[0] == "add" && is_pairing_code(segments[3])) {
    return FolderAdd{worker, std::string(segments[3])};
  }
  if (segments.size() == 4 && segments[0] == "remove" && is_folder_id(segments[3])) {
    return FolderRemove{worker, std::string(segments[3])};
  }
  return FolderIgnored{};
}

}  // namespace velkor_tarvo::local_folders
