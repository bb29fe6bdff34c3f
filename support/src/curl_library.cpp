#include "support/curl_library.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <mutex>
#include <optional>
#include <thread>

#include "support/log.hpp"

namespace support::curl {
namespace {

// The library's ABI name: the one major version libcurl has kept since 2006.
constexpr const char* kSoname = "libcurl.so.4";

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

std::optional<Library> open_library() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    support::log::get("support::curl")->error("cannot load {}: {}", kSoname, error ? error : "unknown error");
    return std::nullopt;
  }
  Library library{};
  CURLcode (*global_init)(long) = nullptr;
  const bool resolved = resolve(handle, "curl_global_init", global_init) &&
                        resolve(handle, "curl_easy_init", library.easy_init) &&
                        resolve(handle, "curl_easy_setopt", library.easy_setopt) &&
                        resolve(handle, "curl_easy_getinfo", library.easy_getinfo) &&
                        resolve(handle, "curl_easy_perform", library.easy_perform) &&
                        resolve(handle, "curl_easy_cleanup", library.easy_cleanup) &&
                        resolve(handle, "curl_share_init", library.share_init) &&
                        resolve(handle, "curl_share_setopt", library.share_setopt) &&
                        resolve(handle, "curl_share_cleanup", library.share_cleanup) &&
                        resolve(handle, "curl_slist_append", library.slist_append) &&
                        resolve(handle, "curl_slist_free_all", library.slist_free_all);
  if (!resolved) {
    support::log::get("support::curl")->error("{} lacks an entry point the app uses", kSoname);
    return std::nullopt;
  }
  // A failure leaves whatever the process already set up in place; each request then fails on its own.
  (void)global_init(CURL_GLOBAL_DEFAULT);
  // The handle stays open for the life of the process.
  return library;
}

const Library* load() {
  static std::once_flag once;
  static std::optional<Library> loaded;
  std::call_once(once, [] { loaded = open_library(); });
  return loaded ? &*loaded : nullptr;
}

}  // namespace

void load_in_background() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread loader([] { (void)load(); });
    ::pthread_setname_np(loader.native_handle(), "velkor-curl");
    loader.detach();
  });
}

const Library* library() {
  return load();
}

}  // namespace support::curl
