#pragma once

// The operations on the shared-folder store. None publishes: the ones that change what the notch shows
// answer whether it changed, and the caller publishes once the lock is released. None touches the
// credential store.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "local_folders/state.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {

// Bumps the generation, stops the registered loop and forgets the console in memory.
void reset_local_folders(LocalFolders& folders);

// Records the console's origin, file and its pairing (already loaded, token included), unless the
// store was reset since `generation`.
void install_local_folders(LocalFolders& folders, std::uint64_t generation, std::string origin,
                           std::optional<std::filesystem::path> file, std::optional<Saved> saved);

// Writes the saved record with its token emptied; the error is the user's sentence.
std::expected<void, std::string> persist_local_folders(const FoldersRecord& record);

// Removes the folder when the worker is the saved one; a save failure becomes the error shown.
void remove_local_folder(LocalFolders& folders, std::string_view worker_id, std::string_view folder_id);

// Ends a share flow begun at `generation` with its outcome (none after success or a cancel). A flow that
// outlived a reset leaves `picking` of the next console alone and shows its error there, unless a flow of
// that console is picking.
void finish_share_flow(LocalFolders& folders, std::uint64_t generation, std::optional<std::string> error);

// False (nothing to publish) for another generation or when nothing changed.
bool set_files_poll_status(LocalFolders& folders, std::uint64_t generation, bool online,
                           std::optional<bool> enabled);

bool is_sharing_current(LocalFolders& folders, std::uint64_t generation, const std::atomic<bool>& stop);

// [{"id","name"}] of the saved folders, in order; never a path.
support::json::Value shared_folders_for_poll(LocalFolders& folders);

}  // namespace velkor_tarvo::local_folders
