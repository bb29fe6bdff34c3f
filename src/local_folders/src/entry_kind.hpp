#pragma once

// Kind and size of one directory entry from its own metadata (links not followed). A mount point
// inside a shared folder leads out of it as a link does, so it is reported and treated as one.

#include <cstdint>
#include <optional>

#include "support/json.hpp"

namespace velkor_tarvo::local_folders {

enum class EntryKind { file, dir, symlink };

struct EntryMetadata {
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // whole seconds since 1970; none before it
};

// statx(dir, name, AT_SYMLINK_NOFOLLOW); nothing when the entry cannot be examined.
std::optional<EntryMetadata> entry_metadata(int dir, const char* name, bool with_time);

// {"kind", "size"} (size null for a directory or link).
support::json::Value entry_value(const EntryMetadata& meta);

}  // namespace velkor_tarvo::local_folders
