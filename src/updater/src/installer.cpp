#include "updater/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "support/crypto.hpp"

namespace velkor_tarvo::updater {
namespace {

std::unexpected<std::string> failed(std::string_view what) {
  return std::unexpected(std::string(what) + ": " + std::strerror(errno));
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failed("write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// What the disk holds now, not what was handed to write().
std::expected<std::string, std::string> hash_from_disk(int fd, std::uint64_t length) {
  support::crypto::Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (offset < length) {
    const auto got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failed("read back");
    }
    if (got == 0) {
      return std::unexpected(std::string("read back: the file is short"));
    }
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  return support::crypto::to_hex(hash.finish());
}

}  // namespace

std::optional<std::filesystem::path> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path path(value);
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  return path;
}

std::expected<void, std::string> replace_file_with_package(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> package,
                                                           const ExpectedPackage& expected) {
  const auto folder = target.parent_path();
  const auto suffix = support::crypto::random_bytes(8);
  if (!suffix) {
    return std::unexpected(std::string("no random name for the new package"));
  }
  const auto temporary =
      folder / ("." + target.filename().string() + ".update-" + support::crypto::to_hex(*suffix));
  Descriptor file{::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    return failed("create the new package beside the old");
  }
  auto discard = [&](std::unexpected<std::string> error) {
    ::unlink(temporary.c_str());
    return error;
  };
  if (auto written = write_all(file.fd, package); !written) {
    return discard(std::unexpected(written.error()));
  }
  if (::fsync(file.fd) != 0) {
    return discard(failed("flush"));
  }
  auto digest = hash_from_disk(file.fd, expected.length);
  if (!digest) {
    return discard(std::unexpected(digest.error()));
  }
  if (*digest != expected.sha256) {
    return discard(std::unexpected(std::string("the written package does not match its digest")));
  }
  if (::fchmod(file.fd, 0755) != 0) {
    return discard(failed("make executable"));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return discard(failed("rename over the old package"));
  }
  Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) {
    (void)::fsync(directory.fd);
  }
  return {};
}

Relaunch relaunch_through(std::function<platform::App*()> app, std::function<void()> quit_app) {
  return [app = std::move(app), quit_app = std::move(quit_app)](
             const std::filesystem::path& program,
             std::vector<std::string> args) -> std::expected<void, std::string> {
    auto* running = app ? app() : nullptr;
    if (running == nullptr) {
      return std::unexpected(std::string("the app is not running"));
    }
    auto started = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = started->get_future();
    auto queued =
        running->run_on_main([running, started, quit_app, program, args = std::move(args)]() mutable {
          auto replaced = running->start_replacement(program.string(), std::move(args));
          if (!replaced) {
            started->set_value(std::unexpected(replaced.error().message));
            return;
          }
          started->set_value({});
          quit_app();
        });
    if (!queued) {
      return std::unexpected(queued.error().message);
    }
    return answer.get();
  };
}

AppImageInstaller::AppImageInstaller(std::filesystem::path appimage, std::vector<std::string> args,
                                     Relaunch relaunch)
    : appimage_(std::move(appimage)), args_(std::move(args)), relaunch_(std::move(relaunch)) {}

std::expected<void, std::string> AppImageInstaller::install(const UpdateRecord&,
                                                            std::span<const std::uint8_t> package,
                                                            const ExpectedPackage& expected) {
  if (auto replaced = replace_file_with_package(appimage_, package, expected); !replaced) {
    return replaced;
  }
  if (!relaunch_) {
    return std::unexpected(std::string("nothing can start the new package"));
  }
  return relaunch_(appimage_, args_);
}

}  // namespace velkor_tarvo::updater
