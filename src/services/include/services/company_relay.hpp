#pragma once

// The company relay as a subsystem other than the desktop bridge uses it: the bridge's relay client
// and its pairing checks, lent through this interface so that there is one of each. The shell hands the
// bridge's implementation to folder sharing.

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/secret_string.hpp"

namespace velkor_tarvo::services {

// The identity the company issued to one relay pairing.
struct RelayIdentity {
  std::string device_id;
  support::SecretString device_token;
  std::string origin;
  std::string company_id;
  std::string worker_id;
};

// One company's relay client, shared read-only by every call made for that company.
class RelayConnection {
 public:
  virtual ~RelayConnection() = default;
  // "https://" and the host, as every relay address and the Origin header carry it.
  virtual const std::string& origin() const = 0;
  // One POST of `body` to the endpoint under "/hosted/desktop/"; the reply read as one JSON value, or
  // none for every failure (an endpoint outside the relay's list is refused without a call). A stop
  // aborts the transfer in flight.
  virtual std::optional<support::json::Value> post(std::string_view endpoint,
                                                   const support::json::Value& body,
                                                   const support::SecretString* bearer, std::size_t reply_cap,
                                                   std::stop_token stop) const = 0;
};

class CompanyRelay {
 public:
  virtual ~CompanyRelay() = default;
  // The origin of an https company address the relay accepts, or none.
  virtual std::optional<std::string> company_origin(std::string_view address) const = 0;
  // The client for that address, or none when it is refused or cannot be built.
  virtual std::shared_ptr<RelayConnection> connect(std::string_view address) const = 0;
  // A pairing reply read and checked against the origin it was asked at; none when unreadable or refused.
  virtual std::optional<RelayIdentity> checked_pair(const support::json::Value& reply,
                                                    std::string_view origin) const = 0;
  // The same checks on an identity kept from an earlier pairing: true when it must not be used.
  virtual bool identity_refused(const RelayIdentity& identity, std::string_view origin) const = 0;
};

}  // namespace velkor_tarvo::services
