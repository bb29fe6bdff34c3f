#pragma once

// The GTK/WebKitGTK backend (platform/linux/) is a module of its own, loaded the first time a program
// asks for it: linked into a program it would cost every start of that program the loading and eager
// binding of some 170 libraries, which only the app and the tests of real windows need. (The
// credential store is no part of it: it speaks D-Bus through GIO alone, which costs a program little.)
//
// The module takes the program's own copy of support and platform_core (their functions are exported
// by every program that links platform, see cmake/module_imports.cmake): one allocator, one log, one
// set of everything. It exports nothing but the function below; it is loaded once and never unloaded,
// since GLib's types cannot be registered twice.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace platform::desktop_module {

// Changes with the table: a module of another build is refused rather than called.
inline constexpr std::uint32_t kAbi = 1;

struct Table {
  std::uint32_t abi;
  std::unique_ptr<Backend> (*make_backend)(std::vector<std::string> args);
};

// The module's one exported function, `extern "C" const Table* velkor_platform_desktop_module()`.
inline constexpr const char* kEntryName = "velkor_platform_desktop_module";

// Where the module is looked for: beside the running program. A test points it elsewhere before the
// process first asks for the backend.
void set_path(std::filesystem::path path);

}  // namespace platform::desktop_module
