#include "local_folders/store.hpp"

#include <algorithm>
#include <limits>

#include "local_folders/folder_token.hpp"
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

std::expected<void, std::string> persist_local_folders(const FoldersRecord& record) {
  if (!record.file_path || !record.saved) {
    return std::unexpected(std::string(kFolderAccessNotSaved));
  }
  return write_saved_without_token(*record.file_path, *record.saved);
}

void remove_local_folder(LocalFolders& folders, std::string_view worker_id, std::string_view folder_id) {
  auto record = folders.record.lock();
  if (!record) {
    return;
  }
  auto& r = **record;
  if (!r.saved || r.saved->worker != worker_id) {
    return;
  }
  if (std::erase_if(r.saved->folders, [&](const Grant& grant) { return grant.id == folder_id; }) == 0) {
    return;
  }
  const auto saved = persist_local_folders(r);
  r.error = saved ? std::nullopt : std::optional<std::string>(saved.error());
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
