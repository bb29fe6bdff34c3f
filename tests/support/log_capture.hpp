#pragma once

// Sends what every log target writes to a string while it lives, then puts the earlier sinks back.

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace velkor_test {

class LogCapture {
 public:
  LogCapture()
      : previous_(support::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)})) {}
  ~LogCapture() { support::log::set_sinks(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::vector<spdlog::sink_ptr> previous_;
};

}  // namespace velkor_test
