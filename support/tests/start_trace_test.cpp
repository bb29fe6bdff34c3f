#include "support/start_trace.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Line {
  long long at_ns = 0;
  long long cpu_ns = 0;
  std::string milestone;
  std::string rest;
};

// The file is opened at the first mark of the process; this is the only case that marks.
TEST(StartTrace, MarksAppendTimedOneWordLinesThatALauncherCanRead) {
  velkor_test::TempDir dir;
  const auto path = dir.path() / "trace";
  ASSERT_EQ(::setenv("VELKOR_START_TRACE", path.c_str(), 1), 0);
  ASSERT_TRUE(support::start_trace::enabled());

  const long long before = monotonic_ns();
  support::start_trace::mark("main");
  support::start_trace::mark("command-a b\nc\td");
  support::start_trace::mark(std::string(200, 'x'));
  const long long after = monotonic_ns();

  std::ifstream file(path);
  std::vector<Line> lines;
  for (std::string text; std::getline(file, text);) {
    std::istringstream fields(text);
    Line line;
    fields >> line.at_ns >> line.cpu_ns >> line.milestone;
    std::getline(fields, line.rest);
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].milestone, "main");
  // Outside text cannot split a line or add a field.
  EXPECT_EQ(lines[1].milestone, "command-a?b?c?d");
  EXPECT_EQ(lines[2].milestone, std::string(64, 'x'));
  long long previous = before;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.rest.empty()) << line.rest;
    EXPECT_GE(line.at_ns, previous);
    EXPECT_LE(line.at_ns, after);
    EXPECT_GT(line.cpu_ns, 0);
    previous = line.at_ns;
  }
}

}  // namespace
