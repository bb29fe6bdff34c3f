#pragma once

// Local folder sharing's managed state.

#include <atomic>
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
};

// Folder operations running per shared folder (its stored path), those the request loop stopped waiting
// for on a share that does not answer included: they outlive the loop that started them.
struct RunningOperations {
  std::mutex guard;
  std::map<std::string, std::size_t, std::less<>> by_root;
};

struct LocalFolders {
  support::sync::PoisonableMutex<FoldersRecord> record;
  RunningOperations running;
};

}  // namespace velkor_tarvo::local_folders
