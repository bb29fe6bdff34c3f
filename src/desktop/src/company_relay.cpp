#include "desktop/company_relay.hpp"

#include "desktop/admission.hpp"
#include "desktop/relay_client.hpp"
#include "desktop/relay_records.hpp"

namespace velkor_tarvo::desktop {
namespace {

class Connection final : public services::RelayConnection {
 public:
  explicit Connection(NativeHttp http) : http_(std::move(http)) {}

  const std::string& origin() const override { return http_.origin; }

  std::optional<support::json::Value> post(std::string_view endpoint, const support::json::Value& body,
                                           const support::SecretString* bearer, std::size_t reply_cap,
                                           std::stop_token stop) const override {
    auto reply = post_relay(http_, endpoint, body, bearer, reply_cap, std::move(stop));
    if (!reply) {
      return std::nullopt;
    }
    return std::move(reply->value);
  }

 private:
  NativeHttp http_;
};

Pair as_pair(const services::RelayIdentity& identity) {
  return Pair{identity.device_id, std::string(identity.device_token.reveal()),
              identity.origin,    identity.company_id,
              identity.worker_id, std::nullopt};
}

class BridgeRelay final : public services::CompanyRelay {
 public:
  explicit BridgeRelay(connection::CompanyClientOptions options) : options_(std::move(options)) {}

  std::optional<std::string> company_origin(std::string_view address) const override {
    return parse_company_address(address);
  }

  std::shared_ptr<services::RelayConnection> connect(std::string_view address) const override {
    auto http = native_http_client(address, options_);
    if (!http) {
      return nullptr;
    }
    return std::make_shared<Connection>(std::move(*http));
  }

  std::optional<services::RelayIdentity> checked_pair(const support::json::Value& reply,
                                                      std::string_view origin) const override {
    auto pair = deserialize_pair(reply);
    if (!pair || check_pair_reply(*pair, origin)) {
      return std::nullopt;
    }
    return services::RelayIdentity{
        std::move(pair->device_id), support::SecretString(std::move(pair->device_token)),
        std::move(pair->origin), std::move(pair->company_id), std::move(pair->worker_id)};
  }

  bool identity_refused(const services::RelayIdentity& identity, std::string_view origin) const override {
    return check_pair_reply(as_pair(identity), origin);
  }

 private:
  connection::CompanyClientOptions options_;
};

}  // namespace

std::shared_ptr<services::CompanyRelay> make_company_relay(connection::CompanyClientOptions options) {
  return std::make_shared<BridgeRelay>(std::move(options));
}

}  // namespace velkor_tarvo::desktop
