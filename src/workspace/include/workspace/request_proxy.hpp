#pragma once

// Forwards one checked workspace call to the company with the saved key and writes the page's reply.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "connection/company_client.hpp"
#include "connection/connection_state.hpp"
#include "services/common.hpp"
#include "support/json.hpp"
#include "support/secret_string.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

struct WorkspaceRequest;

// Caps the bytes that concurrent calls hold together (the page texts of the bodies they read). A call
// takes room as its text grows, up to the most its reply may come to (the announced length, or else
// the largest body allowed), and is granted more only while every call holding room could still grow
// to its most, one after another: so no two calls ever wait on each other for good, and a small reply
// is never held up by the room that large ones might yet need.
class ByteBudget {
  struct Holder {
    std::size_t held = 0;
    std::size_t most = 0;
  };

 public:
  explicit ByteBudget(std::size_t cap) : cap_(cap) {}

  class Lease {
   public:
    Lease(Lease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), holder_(other.holder_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (budget_ != nullptr) {
        budget_->release(holder_);
      }
    }

   private:
    friend class ByteBudget;
    Lease(ByteBudget* budget, std::list<Holder>::iterator holder) : budget_(budget), holder_(holder) {}
    ByteBudget* budget_;
    std::list<Holder>::iterator holder_;
  };

  // A call's room, empty at first; `most` is what it may come to hold (the whole cap at most).
  Lease open(std::size_t most);
  // Grows the lease to hold at least `needed` bytes, and `wanted` when that is granted as readily: the
  // bytes it holds then. Waits while the room is not there; nothing, with the lease unchanged, once
  // `stop` is requested or `still_wanted` (asked now and then while waiting) answers false.
  std::optional<std::size_t> grow(Lease& lease, std::size_t needed, std::size_t wanted, std::stop_token stop,
                                  const std::function<bool()>& still_wanted);
  std::size_t held() const;

 private:
  bool can_hold(std::list<Holder>::const_iterator who, std::size_t size) const;
  void release(std::list<Holder>::iterator holder);

  std::size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_;
  std::list<Holder> holders_;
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

// The reply's JSON text {"status":…,"content_type":…,"bytes":[…]} is written in three steps as the
// response arrives: the head, then each piece of the body (support::json::append_byte_elements), then
// the close.
void append_workspace_reply_head(std::string& out, std::uint16_t status, std::string_view content_type);
void close_workspace_reply(std::string& out);

}  // namespace velkor_tarvo::workspace
