// GLib memory our code takes is leak-checked like any other: the asan preset's suppressions name only
// GLib's own start-up allocation, and its full unwinding shows our frames under GLib's, so a string our
// code takes from g_strdup and loses is reported as ours.

#if defined(__SANITIZE_ADDRESS__)

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace {

struct LeakCheck {
  bool found = false;
  std::string report;
};

// A leak check of this process now, with the preset's suppressions; its report goes to `folder`.
LeakCheck check_leaks(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  __sanitizer_set_report_path((folder / "leaks").c_str());
  LeakCheck check;
  check.found = __lsan_do_recoverable_leak_check() != 0;
  __sanitizer_set_report_path("stderr");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    check.report += velkor_test::read_file(entry.path());
  }
  return check;
}

// Kept as a number the leak checker does not take for a pointer, so the string stays lost until the
// test frees it.
constexpr std::uintptr_t kHidden = 0x5a5a5a5a5a5a5a5a;

// Takes the string on a thread that then ends, so no live stack or register still points to it.
std::uintptr_t lose_a_glib_string() {
  std::uintptr_t hidden = 0;
  std::thread([&hidden] { hidden = reinterpret_cast<std::uintptr_t>(g_strdup("lost by our code")) ^ kHidden; })
      .join();
  return hidden;
}

TEST(GlibLeaks, AStringOurCodeLosesIsReportedAsOurs) {
  velkor_test::TempDir dir("leaks");
  const LeakCheck before = check_leaks(dir / "before");
  EXPECT_FALSE(before.found) << before.report;

  const std::uintptr_t hidden = lose_a_glib_string();
  const LeakCheck after = check_leaks(dir / "after");
  g_free(reinterpret_cast<char*>(hidden ^ kHidden));

  EXPECT_TRUE(after.found);
  EXPECT_THAT(after.report, ::testing::HasSubstr("g_strdup")) << after.report;
  EXPECT_THAT(after.report, ::testing::HasSubstr("lose_a_glib_string")) << after.report;
}

}  // namespace

#endif
