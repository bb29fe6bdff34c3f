#pragma once

// What the stand-in drivers launched under a runtime folder wrote in their logs (one `<socket>.log`
// each, when the scenario asks for a log).

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace velkor_test {

// The "connection_closed" lines the stand-ins' logs hold in all, and how many drivers wrote one.
inline std::pair<std::size_t, std::size_t> closed_connections(const std::filesystem::path& folder) {
  std::size_t connections = 0;
  std::size_t drivers = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") {
      continue;
    }
    std::ifstream log(entry.path());
    std::size_t closed = 0;
    for (std::string line; std::getline(log, line);) {
      closed += line == "connection_closed" ? 1 : 0;
    }
    connections += closed;
    drivers += closed > 0 ? 1 : 0;
  }
  return {connections, drivers};
}

}  // namespace velkor_test
