#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velkor_tarvo::local_folders {

// openat2(2) (glibc has no wrapper); -1 with errno on failure. O_CLOEXEC is always added.
int open_beneath(int dir, const char* path, std::uint64_t flags, std::uint64_t resolve);

// The absolute path the kernel holds for an open descriptor, or an errno value.
std::expected<std::string, int> descriptor_path(int fd);

}  // namespace velkor_tarvo::local_folders
