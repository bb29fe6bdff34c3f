#pragma once

// Local folder sharing's managed state.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "local_folders/saved_file.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::local_folders {

// How a request loop is told to end: the flag its folder operations read, and a stop that aborts its
// transfer in flight and wakes its waits.
struct LoopStop {
  std::atomic<bool> flag{false};
  std::stop_source source;

  void request() {
    flag.store(true);
    source.request_stop();
  }
};

// Folder sharing of the console that is open; nothing loaded at start.
struct FoldersRecord {
  std::optional<std::string> console_origin;
  std::optional<std::filesystem::path> file_path;
  std::optional<Saved> saved;
  std::optional<std::string> error;
  // Bumped by every reset: work that started under another value gives up.
  std::uint64_t generation = 0;
  // The registered request loop's stop flag.
  std::shared_ptr<LoopStop> poll_stop;
  bool online = false;
  bool picking = false;
  std::optional<bool> enabled;  // the company's switch; none until a poll tells
  // The number of the last copy of this record taken for the file (0: none): only that copy's outcome
  // is shown as `error`.
  std::uint64_t saved_copy = 0;
};

// The record as it is to be written to "local-folders.json", copied under the store lock.
struct SavedCopy {
  std::filesystem::path file;
  Saved saved;
  std::uint64_t number = 0;  // later copies have higher numbers
};

// The writes of "local-folders.json". A data folder on a share that stops answering must hold neither
// the store lock nor more than one thread: the file is written outside every lock, one copy at a time,
// and a copy taken while a write is under way waits to be written after it, in place of any older one.
// `guard` is held for these members only, never across a write.
struct SavedWrites {
  std::mutex guard;
  std::condition_variable_any ended;  // told after every write
  bool writing = false;
  std::optional<SavedCopy> next;
  std::uint64_t finished = 0;         // the number of the newest copy whose write ended
  std::optional<std::string> failed;  // that write's error
  // The newest copy taken for the file in this run, written or not: what the file holds, or is about to
  // hold, so that a console opened again reads this and not the file a write may still replace.
  std::optional<SavedCopy> latest;
  // The data folder's lease, held while copies wait or are written (by the writer, see write_queued).
  std::optional<support::files::WriteLease::Hold> held;
};

// What one folder (its stored path) holds of the blocking pool.
struct FolderHold {
  std::size_t probes = 0;
  std::size_t operations = 0;
  std::size_t checks = 0;
  // Work of it that outlived the wait for it: the folder is known not to answer, and gets no new work
  // until that work ends.
  std::size_t stalled = 0;
};

struct FolderProbe;  // one folder's probe under way, shared by the events that ask meanwhile

// Folder work running per folder, the work its caller stopped waiting for on a share that does not
// answer included: it outlives the loop or event that started it.
struct RunningOperations {
  std::mutex guard;
  std::condition_variable probed;  // told as each probe ends
  std::map<std::string, FolderHold, std::less<>> by_root;
  std::map<std::string, std::shared_ptr<FolderProbe>, std::less<>> probes;
  std::size_t total = 0;  // every folder's together
};

// Locks, in the order they may be taken: the connection state's lock (whose release resets the store),
// then `record`; `running.guard` and `writes.guard` are taken alone. None of them is held across a wait
// on a disk or a peer, so a wait for any of them is as short as the memory work it guards.
struct LocalFolders {
  support::sync::PoisonableMutex<FoldersRecord> record;
  // Shared with the folder work that outlives a call waiting for it.
  std::shared_ptr<RunningOperations> running = std::make_shared<RunningOperations>();
  SavedWrites writes;
  std::atomic<std::uint64_t> saved_copies{0};  // numbers the copies, taken under `record`
};

}  // namespace velkor_tarvo::local_folders
