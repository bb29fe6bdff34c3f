#pragma once

// Local folder sharing's managed state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/sync.hpp"

namespace velkor_tarvo::local_folders {

struct SharedFolder {
  std::string id;
  std::string name;
  std::string path;
};

// The sharing record of one company origin; nothing loaded at start.
struct FoldersRecord {
  std::optional<std::string> origin;
  std::vector<SharedFolder> folders;
  bool enabled = false;
  std::uint64_t generation = 0;
};

struct LocalFolders {
  support::sync::PoisonableMutex<FoldersRecord> record;
};

}  // namespace velkor_tarvo::local_folders
