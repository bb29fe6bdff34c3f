#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "ovro_driver_sdk/embedded_daemon.hpp"
#include "support/crypto.hpp"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace ovro_driver_sdk {
namespace {

std::string system_error(const char* step) {
  return std::string(step) + ": " + std::error_code(errno, std::generic_category()).message();
}

support::files::UniqueFd create_memfd() {
  // Kernels that do not know MFD_EXEC refuse the flag; their memory files are executable anyway.
  int fd = ::memfd_create("ovro-driver", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) {
    fd = ::memfd_create("ovro-driver", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  }
  return support::files::UniqueFd(fd);
}

}  // namespace

std::expected<SealedDriverImage, std::string> seal_driver_image(int verified_fd,
                                                                const DriverHelperPins& pins) {
  support::files::UniqueFd copy = create_memfd();
  if (!copy) {
    return std::unexpected(system_error("create driver image"));
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t total = 0;
  while (total < pins.size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pins.size - total));
    ssize_t got = ::pread(verified_fd, buffer.data(), want, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::unexpected(system_error("read driver executable"));
    }
    if (got == 0) {
      return std::unexpected("driver executable is shorter than its pinned size");
    }
    for (ssize_t written = 0; written < got;) {
      ssize_t put = ::write(copy.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put < 0) {
        return std::unexpected(system_error("write driver image"));
      }
      written += put;
    }
    total += static_cast<std::uint64_t>(got);
  }
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return std::unexpected(system_error("seal driver image"));
  }
  // The digest is taken of the sealed copy itself: these are the bytes that will run.
  std::string digest;
  if (pins.size == 0) {
    digest = support::crypto::sha256_hex(std::string_view());
  } else {
    void* mapped = ::mmap(nullptr, pins.size, PROT_READ, MAP_SHARED, copy.get(), 0);
    if (mapped == MAP_FAILED) {
      return std::unexpected(system_error("map driver image"));
    }
    digest = support::crypto::sha256_hex(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), pins.size));
    ::munmap(mapped, pins.size);
  }
  if (digest != pins.sha256) {
    return std::unexpected("driver image does not match the pinned SHA-256");
  }
  return SealedDriverImage{std::move(copy)};
}

}  // namespace ovro_driver_sdk
