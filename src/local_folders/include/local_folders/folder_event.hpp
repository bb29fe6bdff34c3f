#pragma once

// What the notch shows of folder sharing (the "velkor-local-folders" event) and the console page's
// folder navigations under "/__velkor-window__/folders-".

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "local_folders/state.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::string_view kFoldersEvent = "velkor-local-folders";
inline constexpr std::string_view kFoldersAddressPrefix = "/__velkor-window__/folders-";

// How long an event waits for its folders' probes all together: a folder not answered by then is shown
// "missing", as a share that does not answer is, until its probe ends.
inline constexpr std::chrono::milliseconds kProbeWait{2'000};

// "ready", "permission" or "missing".
std::string_view probe_folder_state(const std::string& path);

// The event detail, or none when the store is unusable. The folders are probed after the lock is
// released, each on `runtime`'s blocking pool as folder work (counted against each folder's bound and
// all folders' bound, a folder past them or known stalled shown "missing"), and waited for at most
// kProbeWait.
std::optional<support::json::Value> folder_event_detail(LocalFolders& folders,
                                                        support::runtime::Runtime& runtime);
std::string folder_event_script(const support::json::Value& detail);

bool is_pairing_code(std::string_view text);

struct FolderStatus {
  std::string worker;
};
struct FolderAdd {
  std::string worker;
  std::string code;
};
struct FolderRemove {
  std::string worker;
  std::string folder_id;
};
// A folder address that asks for nothing (refused or malformed): consumed all the same.
struct FolderIgnored {};
using FolderNavigation = std::variant<FolderIgnored, FolderStatus, FolderAdd, FolderRemove>;

// None when the target is no folder address; the guard then goes on with its other checks.
std::optional<FolderNavigation> read_folder_navigation(std::string_view target, std::string_view console,
                                                       std::string_view nonce);

}  // namespace velkor_tarvo::local_folders
