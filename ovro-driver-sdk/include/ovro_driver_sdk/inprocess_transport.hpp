#pragma once

// The kit's client side of the in-process interface: a driver and a session object that each guard
// one interface handle, the reading of an interface status as a DriverError, and the call that waits
// for its completion callback.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovro_driver_sdk/abi.h"
#include "ovro_driver_sdk/records.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {

class InProcessDriver {
 public:
  // Takes over the handle; the last reference releases it with abi_release_driver.
  InProcessDriver(std::string label, AbiDriverHandle* handle);
  ~InProcessDriver();
  InProcessDriver(const InProcessDriver&) = delete;
  InProcessDriver& operator=(const InProcessDriver&) = delete;

  const std::string& label() const { return label_; }
  AbiDriverHandle* handle() const;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  AbiDriverHandle* handle_;
};

class InProcessSession {
 public:
  explicit InProcessSession(AbiSessionHandle* handle) : handle_(handle) {}
  ~InProcessSession() { close(); }
  InProcessSession(const InProcessSession&) = delete;
  InProcessSession& operator=(const InProcessSession&) = delete;

  // Releases the handle; a session without one stays without one.
  void close();
  bool closed() const;
  // Submits the call and waits for its completion. At `stop` it cancels the call before letting go of
  // it, and answers what the completion then tells (the cancel's status, unless the call ended first).
  std::expected<support::json::Value, DriverError> call(std::string_view tool,
                                                        const support::json::Value& arguments,
                                                        std::stop_token stop = {});

 private:
  mutable std::mutex mutex_;
  AbiSessionHandle* handle_;
};

// The error string is read (invalid UTF-8 replaced) and released whatever the status. Nothing for 0.
std::optional<DriverError> map_abi_status(AbiStatus status, AbiString& error, std::string_view operation);
std::optional<DriverError> map_abi_status_text(AbiStatus status, std::string message,
                                               std::string_view operation);

// Each maximal invalid subsequence becomes one U+FFFD (a truncated "E2 82" gives one).
std::string utf8_lossy(std::string_view bytes);

std::expected<DriverMetadata, DriverError> inprocess_driver_metadata(const InProcessDriver& driver);
std::expected<std::shared_ptr<InProcessSession>, DriverError> create_inprocess_session(
    const InProcessDriver& driver, const TrustedSessionOptions& options);

// The kit's completion callback: `context` is the boxed sending end of the call's one-shot channel.
extern "C" void session_call_completed(void* context, AbiStatus status, AbiString* result,
                                       AbiString* error) noexcept;

}  // namespace ovro_driver_sdk
