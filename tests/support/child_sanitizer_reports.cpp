// Linked into every test program of a sanitizer build. The sanitized programs a test starts (the driver
// child above all, whose standard error is otherwise discarded) write their reports, and their standard
// error, into a folder of this test program, and a report found there fails the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

class ChildSanitizerReports final : public ::testing::Environment {
 public:
  // Before the first test, so a program that only lists its tests leaves no folder behind.
  void SetUp() override {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                          "/velkor-child-reports-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    folder_ = pattern;
    // This program's sanitizers read their settings when it started, so only the programs it starts
    // see the report path.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* given = std::getenv(name);
      std::string value = given != nullptr && *given != '\0' ? std::string(given) + ":" : std::string();
      value += "log_path=" + (folder_ / "report").string();
      ::setenv(name, value.c_str(), 1);
    }
  }

  void TearDown() override {
    if (folder_.empty()) {
      ADD_FAILURE() << "no folder for the reports of the programs this test starts";
      return;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string report{std::istreambuf_iterator<char>(in), {}};
      // Every sanitizer report ends with its summary, but for gcc's undefined-behaviour checker, which
      // writes only its "runtime error:" line to the child's standard error (kept here by
      // support::process); other output (a list of the suppressions used, a child's own messages) is no
      // finding.
      if (report.find("SUMMARY: ") == std::string::npos && report.find(": runtime error: ") == std::string::npos) {
        continue;
      }
      ADD_FAILURE() << "a program this test started reported (" << entry.path().filename().string() << "):\n"
                    << report;
    }
    std::filesystem::remove_all(folder_, error);
  }

 private:
  std::filesystem::path folder_;
};

// gtest owns the environment once it is added.
[[maybe_unused]] const ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ChildSanitizerReports);

}  // namespace
