#include "desktop_module.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/app.hpp"

namespace {

using ::testing::HasSubstr;

// Sanitized builds load the module as the program starts (platform/CMakeLists.txt).
#if defined(VELKOR_DESKTOP_MODULE_AT_START)
constexpr bool kModuleAtStart = true;
#else
constexpr bool kModuleAtStart = false;
#endif

bool loaded(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    ::dlclose(handle);
  }
  return handle != nullptr;
}

// This program asks for the desktop backend but links none of the framework: without its module every
// build fails with the module's place and the loader's reason, and nothing of GTK or WebKitGTK has come
// into the process.
TEST(DesktopModule, WithoutTheModuleEveryBuildFailsWithItsPlaceAndTheLoadersReason) {
  if (!kModuleAtStart) {
    EXPECT_FALSE(loaded("libgtk-3.so.0"));
    EXPECT_FALSE(loaded("libwebkit2gtk-4.1.so.0"));
  }
  const auto missing = std::filesystem::path(VELKOR_BINARY_DIR) / "no-such-folder" / "backend.so";
  platform::desktop_module::set_path(missing);

  auto backend = platform::make_desktop_backend({"missing-module"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto app = backend->build({});
    ASSERT_FALSE(app);
    EXPECT_THAT(app.error().message, HasSubstr("cannot load the desktop backend " + missing.string()));
    EXPECT_THAT(app.error().message, HasSubstr("No such file or directory"));
  }
  auto again = platform::make_desktop_backend({"missing-module"})->build({});
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, HasSubstr("cannot load the desktop backend " + missing.string()));

  if (!kModuleAtStart) {
    EXPECT_FALSE(loaded("libgtk-3.so.0"));
    EXPECT_FALSE(loaded("libwebkit2gtk-4.1.so.0"));
  }
}

}  // namespace
