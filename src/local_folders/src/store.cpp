#include "local_folders/store.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "connection/company_access.hpp"
#include "local_folders/folder_token.hpp"
#include "local_folders/share_folder.hpp"
#include "local_folders/texts.hpp"

namespace velkor_tarvo::local_folders {

void reset_local_folders(LocalFolders& folders) {
  auto record = folders.record.lock();
  if (!record) {
    return;
  }
  auto& r = **record;
  const auto generation =
      r.generation == std::numeric_limits<std::uint64_t>::max() ? r.generation : r.generation + 1;
  if (r.poll_stop) {
    r.poll_stop->request();
  }
  r = FoldersRecord{};
  r.generation = generation;
}

void install_local_folders(LocalFolders& folders, std::uint64_t generation, std::string origin,
                           std::optional<std::filesystem::path> file, std::optional<Saved> saved) {
  auto record = folders.record.lock();
  if (!record || (*record)->generation != generation) {
    return;
  }
  auto& r = **record;
  r.saved = std::move(saved);
  r.console_origin = std::move(origin);
  r.file_path = std::move(file);
}

std::expected<SavedCopy, std::string> copy_for_file(LocalFolders& folders, FoldersRecord& record) {
  if (!record.file_path || !record.saved) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  record.saved_copy = folders.saved_copies.fetch_add(1) + 1;
  return SavedCopy{*record.file_path, record.saved->clone(), record.saved_copy};
}

bool queue_save(LocalFolders& folders, SavedCopy copy) {
  auto& writes = folders.writes;
  std::lock_guard lock(writes.guard);
  if (!writes.latest || writes.latest->number < copy.number) {
    writes.latest = SavedCopy{copy.file, copy.saved.clone(), copy.number};
  }
  if (copy.number <= writes.finished || (writes.next && writes.next->number > copy.number)) {
    return false;  // a newer copy was written or waits: this one would undo it
  }
  writes.next = std::move(copy);
  if (writes.writing) {
    return false;
  }
  writes.writing = true;
  // Held from now until no copy is left to write: the instance's end waits for the queued copies too.
  if (auto held = connection::data_folder_lease().hold()) {
    writes.held.emplace(std::move(*held));
  }
  return true;
}

namespace {

// The outcome of copy `number` shown, when it is the store's last copy and no share is under way (a
// share shows the outcome it awaited itself when it ends); whether that changed what is shown.
bool record_outcome(LocalFolders& folders, std::uint64_t number, const std::optional<std::string>& failed) {
  auto record = folders.record.lock();
  if (!record || (*record)->saved_copy != number || (*record)->picking || (*record)->error == failed) {
    return false;
  }
  (*record)->error = failed;
  return true;
}

void finish_write(LocalFolders& folders, std::uint64_t number, std::optional<std::string> failed) {
  auto& writes = folders.writes;
  {
    std::lock_guard lock(writes.guard);
    writes.finished = std::max(writes.finished, number);
    writes.failed = std::move(failed);
  }
  writes.ended.notify_all();
}

}  // namespace

void write_queued(LocalFolders& folders, const std::function<void()>& changed) {
  auto& writes = folders.writes;
  for (;;) {
    SavedCopy copy;
    {
      std::lock_guard lock(writes.guard);
      if (!writes.next) {
        writes.writing = false;
        writes.held.reset();
        return;
      }
      copy = std::move(*writes.next);
      writes.next.reset();
    }
    // The writer alone touches `held` while `writing` is set.
    const auto saved = write_saved_without_token(copy.file, copy.saved, writes.held ? &*writes.held : nullptr);
    const auto failed = saved ? std::nullopt : std::optional<std::string>(saved.error());
    const bool shown = record_outcome(folders, copy.number, failed);
    finish_write(folders, copy.number, failed);
    if (shown) {
      changed();
    }
  }
}

void fail_queued(LocalFolders& folders, const std::string& error) {
  auto& writes = folders.writes;
  std::optional<SavedCopy> copy;
  {
    std::lock_guard lock(writes.guard);
    copy = std::move(writes.next);
    writes.next.reset();
    writes.writing = false;
    writes.held.reset();
  }
  if (copy) {
    (void)record_outcome(folders, copy->number, error);
    finish_write(folders, copy->number, error);
  }
}

std::optional<std::string> await_saved(LocalFolders& folders, std::uint64_t number,
                                       std::chrono::milliseconds wait, std::stop_token stop) {
  auto& writes = folders.writes;
  std::unique_lock lock(writes.guard);
  if (!writes.ended.wait_for(lock, stop, wait, [&] { return writes.finished >= number; })) {
    return std::string(kFolderAccessNotSaved);
  }
  return writes.failed;
}

std::optional<std::optional<Saved>> owned_record(LocalFolders& folders, const std::filesystem::path& file,
                                                 std::string_view origin) {
  auto& writes = folders.writes;
  std::lock_guard lock(writes.guard);
  if (!writes.latest || writes.latest->file != file) {
    return std::nullopt;
  }
  if (writes.latest->saved.origin != origin) {
    return std::optional<Saved>();
  }
  return std::optional<Saved>(writes.latest->saved.clone());
}

void remove_local_folder(LocalFolders& folders, std::string_view worker_id, std::string_view folder_id,
                         const std::function<void()>& publish) {
  std::optional<SavedCopy> copy;
  {
    auto record = folders.record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    if (r.saved && r.saved->worker == worker_id &&
        std::erase_if(r.saved->folders, [&](const Grant& grant) { return grant.id == folder_id; }) > 0) {
      auto taken = copy_for_file(folders, r);
      if (taken) {
        copy = std::move(*taken);
      } else {
        r.error = std::move(taken.error());
      }
    }
  }
  // This thread writes unless a write is under way: the one writing then writes this copy after its own,
  // and the removal is shown once it is saved (or told not saved, past the wait).
  if (copy) {
    const auto number = copy->number;
    if (queue_save(folders, std::move(*copy))) {
      write_queued(folders, publish);
    } else if (auto failed = await_saved(folders, number, kSaveWait, {})) {
      (void)record_outcome(folders, number, failed);
    }
  }
  publish();
}

void finish_share_flow(LocalFolders& folders, std::uint64_t generation, std::optional<std::string> error) {
  auto record = folders.record.lock();
  if (!record) {
    return;
  }
  auto& r = **record;
  if (r.generation == generation) {
    r.picking = false;
    r.error = std::move(error);
    return;
  }
  // The console changed under the flow: the one open now is told, unless a flow of its own is picking.
  if (!r.picking && error) {
    r.error = std::move(error);
  }
}

bool set_files_poll_status(LocalFolders& folders, std::uint64_t generation, bool online,
                           std::optional<bool> enabled) {
  auto record = folders.record.lock();
  if (!record || (*record)->generation != generation) {
    return false;
  }
  auto& r = **record;
  bool changed = r.online != online;
  r.online = online;
  if (enabled) {
    changed = changed || r.enabled != enabled;
    r.enabled = enabled;
  }
  return changed;
}

bool is_sharing_current(LocalFolders& folders, std::uint64_t generation, const std::atomic<bool>& stop) {
  if (stop.load()) {
    return false;
  }
  auto record = folders.record.lock();
  return record && (*record)->generation == generation;
}

support::json::Value shared_folders_for_poll(LocalFolders& folders) {
  std::vector<Grant> grants;
  if (auto record = folders.record.lock(); record && (*record)->saved) {
    grants = (*record)->saved->folders;
  }
  auto out = support::json::Value::array();
  for (const auto& grant : grants) {
    out.push_back({{"id", grant.id}, {"name", grant.name}});
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders
