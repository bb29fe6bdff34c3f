#include "desktop_module.hpp"

#include <dlfcn.h>

#include <expected>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "support/log.hpp"

namespace platform {
namespace desktop_module {
namespace {

struct Place {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // set by a test; else beside the program
};

Place& place() {
  static Place* instance = new Place;  // never destroyed, as the answer below
  return *instance;
}

std::filesystem::path module_path() {
  Place& where = place();
  {
    std::lock_guard lock(where.mutex);
    if (where.path) {
      return *where.path;
    }
  }
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : program.parent_path()) / VELKOR_PLATFORM_DESKTOP_MODULE;
}

std::expected<const Table*, std::string> open_module() {
  const std::filesystem::path path = module_path();
  const auto refused = [&path](std::string why) {
    std::string message = "cannot load the desktop backend " + path.string() + ": " + std::move(why);
    support::log::get("platform")->error("{}", message);
    return std::unexpected(std::move(message));
  };
  // Bound lazily, as a program linking the libraries is: RTLD_NOW would bind every function of all of
  // them at once. Never unloaded: the GLib types the module registers would outlive their code.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return refused(error != nullptr ? error : "unknown error");
  }
  auto* entry = reinterpret_cast<const Table* (*)()>(::dlsym(handle, kEntryName));
  if (entry == nullptr) {
    return refused(std::string("it has no ") + kEntryName);
  }
  const Table* table = entry();
  if (table == nullptr || table->abi != kAbi) {
    return refused("it was built for another program");
  }
  return table;
}

// Loads the module once per process; every later caller, on any thread, gets the same answer. Never
// destroyed: the module is never unloaded either.
const std::expected<const Table*, std::string>& table() {
  static std::once_flag once;
  static const std::expected<const Table*, std::string>* loaded = nullptr;
  std::call_once(once, [] { loaded = new std::expected<const Table*, std::string>(open_module()); });
  return *loaded;
}

// Loads the module when the app is first built: a program that never builds one never loads it.
class LoadingBackend final : public Backend {
 public:
  explicit LoadingBackend(std::vector<std::string> args) : args_(std::move(args)) {}

  Result<std::shared_ptr<App>> build(AppOptions options) override {
    if (!inner_) {
      const auto& module = table();
      if (!module) {
        return fail(module.error());
      }
      inner_ = (*module)->make_backend(args_);
    }
    return inner_->build(std::move(options));
  }

 private:
  std::vector<std::string> args_;
  std::unique_ptr<Backend> inner_;
};

}  // namespace

void set_path(std::filesystem::path path) {
  Place& where = place();
  std::lock_guard lock(where.mutex);
  where.path = std::move(path);
}

}  // namespace desktop_module

std::unique_ptr<Backend> make_desktop_backend(std::vector<std::string> args) {
  return std::make_unique<desktop_module::LoadingBackend>(std::move(args));
}

}  // namespace platform
