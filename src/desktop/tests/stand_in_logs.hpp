#pragma once

// What the stand-in drivers launched under a runtime folder wrote in their logs (one `<socket>.log`
// each, when the scenario asks for a log).

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velkor_test {

// The lines `line` (a method the driver was asked, or an event such as "connection_closed") the
// stand-ins' logs hold in all, and how many drivers wrote one.
inline std::pair<std::size_t, std::size_t> logged(const std::filesystem::path& folder,
                                                  std::string_view line) {
  std::size_t lines = 0;
  std::size_t drivers = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") {
      continue;
    }
    std::ifstream log(entry.path());
    std::size_t found = 0;
    for (std::string read; std::getline(log, read);) {
      found += read == line ? 1 : 0;
    }
    lines += found;
    drivers += found > 0 ? 1 : 0;
  }
  return {lines, drivers};
}

// The connections the stand-ins shut after a call, in all, and how many drivers shut one.
inline std::pair<std::size_t, std::size_t> closed_connections(const std::filesystem::path& folder) {
  return logged(folder, "connection_closed");
}

}  // namespace velkor_test
