#include "local_folders/folder_event.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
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

// The folder's probe under way, to join, or a new one with its slot taken, to start; none when the folder
// gets no probe (it is known stalled, or the folders hold their bound), which shows it "missing". With
// the guard held.
std::pair<std::shared_ptr<FolderProbe>, bool> probe_locked(const std::shared_ptr<RunningOperations>& running,
                                                           const std::string& path) {
  if (const auto under_way = running->probes.find(path); under_way != running->probes.end()) {
    const auto hold = running->by_root.find(path);
    const bool stalled = hold != running->by_root.end() && hold->second.stalled > 0;
    return {stalled ? nullptr : under_way->second, false};
  }
  auto slot = FolderWorkSlot::take_locked(running, path, FolderWorkKind::probe);
  if (!slot) {
    return {nullptr, false};
  }
  auto probe = std::make_shared<FolderProbe>();
  probe->slot = std::move(slot);
  running->probes.emplace(path, probe);
  return {probe, true};
}

// The probe's place and its entry go together, so that the next event finds either the probe under way
// or the folder free for a new one. With the guard held.
void end_probe_locked(RunningOperations& running, const std::shared_ptr<FolderProbe>& probe,
                      const std::string& path) {
  if (probe->slot) {
    probe->slot->release_locked();
    probe->slot.reset();
  }
  if (const auto at = running.probes.find(path); at != running.probes.end() && at->second == probe) {
    running.probes.erase(at);
  }
}

// Runs a new probe on the blocking pool; false when it got no thread (it is then taken back).
bool start_probe(const std::shared_ptr<RunningOperations>& running, support::runtime::Runtime& runtime,
                 const std::shared_ptr<FolderProbe>& probe, const std::string& path) {
  auto task = runtime.spawn_blocking([running, probe, path] {
    const auto state = probe_folder_state(path);
    {
      std::lock_guard lock(running->guard);
      probe->state = state;
      end_probe_locked(*running, probe, path);
    }
    running->probed.notify_all();
  });
  if (!task.ready() || task.get()) {
    return true;
  }
  {
    std::lock_guard lock(running->guard);
    end_probe_locked(*running, probe, path);
  }
  running->probed.notify_all();
  return false;
}

// Each folder's probe on a thread of its own, shared with the events that ask meanwhile, so that a
// folder whose share does not answer holds one thread and no folder waits behind it; the event waits
// for them all together at most kProbeWait. A folder not answered by then is shown "missing" and known
// stalled: it gets no new probe until that one ends.
std::vector<std::string_view> probe_folder_states(LocalFolders& folders, support::runtime::Runtime& runtime,
                                                  const std::vector<Grant>& grants) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeWait;
  const auto& running = folders.running;
  std::vector<std::string_view> states(grants.size(), "missing");
  std::vector<std::shared_ptr<FolderProbe>> probes(grants.size());
  std::vector<std::size_t> started;
  {
    std::lock_guard lock(running->guard);
    for (std::size_t i = 0; i < grants.size(); ++i) {
      if (grants[i].path.empty()) {
        continue;
      }
      bool start = false;
      std::tie(probes[i], start) = probe_locked(running, grants[i].path);
      if (start) {
        started.push_back(i);
      }
    }
  }
  for (const auto i : started) {
    if (!start_probe(running, runtime, probes[i], grants[i].path)) {
      probes[i].reset();
    }
  }
  std::unique_lock lock(running->guard);
  running->probed.wait_until(lock, deadline, [&] {
    return std::ranges::all_of(probes, [](const auto& probe) { return !probe || !probe->state.empty(); });
  });
  for (std::size_t i = 0; i < grants.size(); ++i) {
    if (!probes[i]) {
      continue;
    }
    if (!probes[i]->state.empty()) {
      states[i] = probes[i]->state;
    } else if (probes[i]->slot) {
      probes[i]->slot->mark_stalled_locked();
    }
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
