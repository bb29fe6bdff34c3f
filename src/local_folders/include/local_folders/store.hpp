#pragma once

// The operations on the shared-folder store. The ones that change what the notch shows answer whether
// it changed, and the caller publishes once the lock is released (a removal publishes through the
// function it is given). None touches the credential store, and none holds the store lock across a
// write: the file is written by one writer at a time, outside every lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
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

// Under the store lock: a copy of `record` for the file, numbered after every copy taken before it; the
// error shown when there is no file or no pairing to write.
std::expected<SavedCopy, std::string> copy_for_file(LocalFolders& folders, FoldersRecord& record);

// Queues `copy` to be written in place of any older copy queued. True when no write is under way: the
// caller then has `write_queued` run (or `fail_queued`, when it cannot).
bool queue_save(LocalFolders& folders, SavedCopy copy);

// Writes the queued copies one at a time, outside every lock, until none is left. Each outcome becomes
// `error` when the store's last copy is the one written and no share is under way; `changed` (no lock
// held) is told whenever that changed the error shown.
void write_queued(LocalFolders& folders, const std::function<void()>& changed);

// No thread could write the queued copy: it is answered as failed with `error`, and the next copy queued
// is written by whoever queues it.
void fail_queued(LocalFolders& folders, const std::string& error);

// Waits until the copy `number`, or a newer one, was written, at most `wait`; its error (none after
// success), or the sentence of a copy not written in time.
std::optional<std::string> await_saved(LocalFolders& folders, std::uint64_t number,
                                       std::chrono::milliseconds wait, std::stop_token stop);

// The record the store last took for `file` in this run (none inside when it was another console's):
// the file's content as the store owns it, written or still to be. None when no copy was taken for it.
std::optional<std::optional<Saved>> owned_record(LocalFolders& folders, const std::filesystem::path& file,
                                                 std::string_view origin);

// Removes the folder when the worker is the saved one and saves, holding none of the store's users: a
// failure becomes the error shown. A save queued behind a write under way is left to that writer, and
// waited for (at most kSaveWait): the removal is shown once saved. Then calls `publish` (no lock held),
// also when nothing changed.
void remove_local_folder(
    LocalFolders& folders, std::string_view worker_id, std::string_view folder_id,
    const std::function<void()>& publish = [] {});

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
