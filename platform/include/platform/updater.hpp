#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// The settings of the HTTP client that the updater service builds for each update request.
struct UpdaterClientBuilder {
  bool follow_redirects = true;
  bool operator==(const UpdaterClientBuilder&) const = default;
};

// Called with each client builder the service prepares; the service uses the builder it returns.
using UpdaterClientConfiguration = std::function<UpdaterClientBuilder(UpdaterClientBuilder)>;

struct UpdaterSettings {
  // Standard base64 of the signature-verification public key file that update packages are checked with.
  std::string public_key;
};

// The framework's updater service: it holds the update public key and the client-configuration
// callback. Checking, downloading and installing belong to the updater itself. Thread-safe.
class UpdaterService {
 public:
  explicit UpdaterService(UpdaterSettings settings) : settings_(std::move(settings)) {}

  const std::string& public_key() const { return settings_.public_key; }
  // Replaces the callback; an empty one leaves the builders as prepared.
  void set_client_configuration(UpdaterClientConfiguration configure);
  // The builder for the next update request: the default one passed through the callback.
  UpdaterClientBuilder client_builder() const;

 private:
  const UpdaterSettings settings_;
  mutable std::mutex mutex_;
  std::shared_ptr<const UpdaterClientConfiguration> configure_;
};

}  // namespace platform
