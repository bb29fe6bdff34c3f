#include "entry_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace velkor_tarvo::local_folders {

std::optional<EntryMetadata> entry_metadata(int dir, const char* name, bool with_time) {
  struct statx info {};
  const unsigned mask = STATX_TYPE | STATX_SIZE | (with_time ? STATX_MTIME : 0U);
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0 ||
      (info.stx_mask & STATX_TYPE) == 0) {
    return std::nullopt;
  }
  EntryMetadata meta;
  const bool mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (S_ISLNK(info.stx_mode) || mount_root) {
    meta.kind = EntryKind::symlink;
  } else if (S_ISDIR(info.stx_mode)) {
    meta.kind = EntryKind::dir;
  } else {
    meta.kind = EntryKind::file;
    meta.size = info.stx_size;
  }
  if (with_time && (info.stx_mask & STATX_MTIME) != 0 && info.stx_mtime.tv_sec >= 0) {
    meta.modified = info.stx_mtime.tv_sec;
  }
  return meta;
}

support::json::Value entry_value(const EntryMetadata& meta) {
  support::json::Value out = support::json::Value::object();
  switch (meta.kind) {
    case EntryKind::file:
      out["kind"] = "file";
      out["size"] = meta.size;
      break;
    case EntryKind::dir:
      out["kind"] = "dir";
      out["size"] = nullptr;
      break;
    case EntryKind::symlink:
      out["kind"] = "symlink";
      out["size"] = nullptr;
      break;
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders
