#include "platform/updater.hpp"

namespace platform {

void UpdaterService::set_client_configuration(UpdaterClientConfiguration configure) {
  auto held = configure ? std::make_shared<const UpdaterClientConfiguration>(std::move(configure)) : nullptr;
  std::lock_guard lock(mutex_);
  configure_ = std::move(held);
}

UpdaterClientBuilder UpdaterService::client_builder() const {
  std::shared_ptr<const UpdaterClientConfiguration> configure;
  {
    std::lock_guard lock(mutex_);
    configure = configure_;
  }
  // Called outside the lock: the callback may itself set a new one.
  return configure ? (*configure)(UpdaterClientBuilder{}) : UpdaterClientBuilder{};
}

}  // namespace platform
