#include "connection/browser.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/log.hpp"
#include "support/process.hpp"

namespace velkor_tarvo::connection {
namespace {

constexpr std::chrono::milliseconds kHandlerGrace{2'000};

}  // namespace

std::expected<support::process::Child, std::string> start_default_handler(std::string_view address) {
  auto log = support::log::get("velkor_tarvo::connection");
  auto program = support::process::find_program("xdg-open");
  if (!program) {
    log->warn("xdg-open is not on PATH");
    return std::unexpected(std::string("xdg-open is not on PATH"));
  }
  support::process::Command command;
  command.program = *program;
  command.args.emplace_back(address);
  command.pipe_stdin = false;
  // The handler needs the desktop session's environment (display, bus, XDG folders).
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      command.env.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  auto child = support::process::spawn(command);
  if (!child) {
    log->warn("xdg-open could not be started: {}", child.error().message());
    return std::unexpected(child.error().message());
  }
  return std::move(*child);
}

std::expected<void, std::string> open_in_default_browser(std::string_view address) {
  auto log = support::log::get("velkor_tarvo::connection");
  auto child = start_default_handler(address);
  if (!child) {
    return std::unexpected(std::string(kBrowserNotOpened));
  }
  auto status = child->wait_for(kHandlerGrace);
  if (!status) {
    child->detach();
    return {};
  }
  if (!*status) {
    // Some handlers stay in the foreground for as long as the browser runs.
    child->detach();
    return {};
  }
  if (!(*status)->success()) {
    log->warn("xdg-open failed");
    return std::unexpected(std::string(kBrowserNotOpened));
  }
  return {};
}

}  // namespace velkor_tarvo::connection
