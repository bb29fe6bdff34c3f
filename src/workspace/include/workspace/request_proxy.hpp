#pragma once

// Forwards one checked workspace call to the company with the saved key and writes the page's reply.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "connection/company_client.hpp"
#include "connection/connection_state.hpp"
#include "services/common.hpp"
#include "support/json.hpp"
#include "support/secret_string.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

struct WorkspaceRequest;

// Caps the bytes that concurrent calls hold together (bodies read and their JSON text). A call
// asking for more than there is room for waits; one larger than the whole cap waits to be alone.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t cap) : cap_(cap) {}

  class Lease {
   public:
    Lease(Lease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), size_(other.size_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (budget_ != nullptr) {
        budget_->release(size_);
      }
    }

   private:
    friend class ByteBudget;
    Lease(ByteBudget* budget, std::size_t size) : budget_(budget), size_(size) {}
    ByteBudget* budget_;
    std::size_t size_;
  };

  Lease acquire(std::size_t size);
  std::size_t held() const;

 private:
  void release(std::size_t size);

  std::size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t held_ = 0;
};

// What all workspace calls of the app share.
inline constexpr std::size_t kWorkspaceHeldBytesCap = 400'000'000;

// Steps 2 to 8 of a page call, given the caller's connection copy: the nonce and readiness, the
// accept value, the allow-list, the request, the bounded read and then the generation check. The
// answer is the reply's JSON text {"status", "content_type", "bytes"}, written straight from the body.
services::Answer<std::string> proxy_workspace_request(const WorkspaceConnection& connection,
                                                      const WorkspaceRequest& request,
                                                      const std::function<bool(std::uint64_t)>& is_current,
                                                      ByteBudget& budget, std::stop_token stop = {});

inline constexpr std::chrono::milliseconds kWorkspaceLookupTimeout{8'000};

// The JSON value of an allow-listed GET for the notice commands' lookups; the connection must be the
// ready, current one before and after the request.
services::Answer<support::json::Value> workspace_get_json(WorkspaceState& state,
                                                          connection::ConnectionState& connection_state,
                                                          const WorkspaceConnection& connection,
                                                          std::string_view path, std::stop_token stop = {});

// A lookup's reply as a JSON value: status 200, media type exactly "application/json" (parameters may
// follow a ";"), and one JSON value with nothing but white space around it.
services::Answer<support::json::Value> read_workspace_json(const connection::CompanyResponse& response);

// The reply's JSON text for a response.
void append_workspace_reply(std::string& out, const connection::CompanyResponse& response);

}  // namespace velkor_tarvo::workspace
