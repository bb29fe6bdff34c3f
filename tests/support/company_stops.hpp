#pragma once

// The desktop's stops as the company played on loopback (loopback_company.hpp) heard them.

#include <cstddef>
#include <string>

#include "fake_company/server.hpp"
#include "support/json.hpp"

namespace velkor_test {

inline constexpr const char* kStopPath = "/hosted/desktop/stop";

// How many stops of `session` the company heard, every try counted.
inline std::size_t stops_heard(const fake_company::Server& company, const std::string& session) {
  const std::string stop = support::json::write_compact(support::json::Value{{"session_id", session}});
  std::size_t count = 0;
  for (const auto& request : company.requests_to(kStopPath)) {
    count += request.body == stop ? 1 : 0;
  }
  return count;
}

}  // namespace velkor_test
