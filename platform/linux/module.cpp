// The module's one exported function: the loader in the platform library finds the backend's
// factory through it (desktop_module.hpp).

#include <memory>
#include <string>
#include <vector>

#include "desktop_module.hpp"

namespace platform::linux_backend {

std::unique_ptr<Backend> make_desktop_backend(std::vector<std::string> args);

}  // namespace platform::linux_backend

extern "C" __attribute__((visibility("default"))) const platform::desktop_module::Table*
velkor_platform_desktop_module() {
  static constexpr platform::desktop_module::Table kTable{
      .abi = platform::desktop_module::kAbi,
      .make_backend = &platform::linux_backend::make_desktop_backend,
  };
  return &kTable;
}
