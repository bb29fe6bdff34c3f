#include "ovro_driver_sdk/driver_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/crypto.hpp"
#include "support/minisign.hpp"

namespace ovro_driver_sdk {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxSignatureBytes = 4096;

// The detached signature beside the executable, checked over the bytes already read and hashed.
bool verify_signature(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      const DriverHelperPins& pins) {
  auto key = support::minisign::parse_public_key(pins.public_key);
  if (!key) {
    return false;
  }
  // Non-blocking open: a named pipe planted at the name reads as empty instead of waiting for a writer.
  support::files::UniqueFd file(
      ::open((path.parent_path() / kDriverSignatureName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    return false;
  }
  auto text = support::files::read_file(file, kMaxSignatureBytes);
  if (!text) {
    return false;
  }
  auto signature = support::minisign::parse_signature(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!signature) {
    return false;
  }
  return support::minisign::verify(*key, *signature, bytes).has_value();
}

}  // namespace

std::expected<support::files::UniqueFd, std::error_code> open_no_reparse(const std::filesystem::path& path) {
  // O_NONBLOCK so that a named pipe at the name is opened (and then refused) instead of blocking until
  // someone writes to it; regular-file reads and the launch are unaffected.
  return support::files::open_no_follow(path, O_RDONLY | O_NONBLOCK);
}

bool verify_driver_helper_file(int fd, const std::filesystem::path& path, const DriverHelperPins& pins) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    return false;
  }
  // Whoever may rewrite the file decides what runs: only root or this user, never a group or others.
  if ((info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) != pins.size) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(pins.size));
  support::crypto::Sha256 digest;
  std::vector<std::uint8_t> buffer(kReadChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > pins.size) {
      return false;
    }
    std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
    digest.update(chunk);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  if (total != pins.size) {
    return false;
  }
  auto computed = digest.finish();
  if (support::crypto::to_hex(computed) != pins.sha256) {
    return false;
  }
  return verify_signature(path, bytes, pins);
}

std::optional<VerifiedDriverHelper> locate_verified_driver_helper(
    const std::filesystem::path& resource_folder, const DriverHelperPins& pins) {
  auto path = resource_folder / kDriverHelperFolder / kDriverHelperName;
  auto file = open_no_reparse(path);
  if (!file) {
    return std::nullopt;
  }
  if (!verify_driver_helper_file(file->get(), path, pins)) {
    return std::nullopt;
  }
  return VerifiedDriverHelper{std::move(path), std::move(*file)};
}

}  // namespace ovro_driver_sdk
