#pragma once

// How the updater reaches the update server: one GET at a time, its head and then its body in
// chunks, redirects never followed. The real one speaks HTTPS through libcurl with the system's
// trust store; tests may pass their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "support/url.hpp"

namespace velkor_tarvo::updater {

struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
};

struct GetSettings {
  std::chrono::milliseconds connect_timeout{8'000};
  std::chrono::milliseconds total_timeout{8'000};
};

enum class GetOutcome {
  complete,     // the whole body arrived
  unreachable,  // no response head: connect, send or receive failed
  broken,       // the body broke off or timed out after the head
  short_body,   // the server ended the body before the length its head announced
  stopped,      // a callback asked to stop, or the stop token was set
};

// `on_head` runs once, before any chunk; either callback returns false to stop the transfer.
using HeadHandler = std::function<bool(const ResponseHead&)>;
using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  virtual GetOutcome get(const support::url::Url& address, const GetSettings& settings,
                         const HeadHandler& on_head, const ChunkHandler& on_chunk, std::stop_token stop) = 0;
};

// HTTPS only, no proxy, no redirects, no extra request headers.
std::shared_ptr<UpdateTransport> make_https_transport();

}  // namespace velkor_tarvo::updater
