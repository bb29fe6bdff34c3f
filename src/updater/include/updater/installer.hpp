#pragma once

// Installing a verified package. On Linux the app updates itself only when it runs as an AppImage:
// the package replaces that file and the new file is started as the app quits.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "updater/state.hpp"

namespace velkor_tarvo::updater {

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // Success means the new program has started and this one is quitting; a failure leaves it running.
  virtual std::expected<void, std::string> install(const UpdateRecord& record,
                                                   std::span<const std::uint8_t> package,
                                                   const ExpectedPackage& expected) = 0;
};

// The AppImage this process runs from: $APPIMAGE when it names an absolute path to a regular file.
std::optional<std::filesystem::path> running_appimage();

// Starts `program` with `args` and hands it the app's single instance, then quits the app through its
// normal quit path; fails, and the app keeps running, when the program cannot start.
using Relaunch = std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                                std::vector<std::string> args)>;

// The app's relaunch: on the main thread, starts the program through the framework (which, once it runs,
// lets go of the single instance for it) and quits through `quit_app`. The caller, off the main thread,
// waits for the answer.
Relaunch relaunch_through(std::function<platform::App*()> app, std::function<void()> quit_app);

// Writes the package exclusively beside `appimage`, flushes it, hashes it again from the disk, makes it
// executable, renames it over `appimage` and relaunches.
class AppImageInstaller final : public PackageInstaller {
 public:
  AppImageInstaller(std::filesystem::path appimage, std::vector<std::string> args, Relaunch relaunch);
  std::expected<void, std::string> install(const UpdateRecord& record, std::span<const std::uint8_t> package,
                                           const ExpectedPackage& expected) override;

 private:
  std::filesystem::path appimage_;
  std::vector<std::string> args_;
  Relaunch relaunch_;
};

// The replacement step alone: the package ends up at `target`, whole and verified, or `target` is
// left as it was and no temporary file remains.
std::expected<void, std::string> replace_file_with_package(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> package,
                                                           const ExpectedPackage& expected);

}  // namespace velkor_tarvo::updater
