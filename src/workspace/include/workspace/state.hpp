#pragma once

// The workspace's managed states: the open console's connection and its notification subscription.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "connection/company_client.hpp"
#include "platform/bridge.hpp"
#include "platform/webview.hpp"
#include "support/secret_string.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::workspace {

// The open console's connection, or a reader's copy of it (texts duplicated, client shared).
struct WorkspaceConnection {
  std::string origin;  // the normalised company address without fragment
  support::SecretString access;
  std::string nonce;
  std::shared_ptr<const connection::CompanyClient> client;
  std::uint64_t generation = 0;
  bool ready = false;

  WorkspaceConnection copy() const {
    return WorkspaceConnection{origin, access.clone(), nonce, client, generation, ready};
  }
};

// At most one connection; written only by prepare, the handshake (its ready flag) and clear. Its lock
// is never held together with another.
struct WorkspaceState {
  support::sync::PoisonableMutex<std::optional<WorkspaceConnection>> record;
};

// A reference of a workspace delivery.
struct DeliveryRef {
  std::string worker_id;
  std::string session_id;
  std::string task_id;
};

struct ShownNotice {
  std::string tag;
  DeliveryRef reference;
};

// What a subscription remembers of the notices admitted under it.
struct NoticeHistory {
  std::optional<std::uint64_t> last_shown_ms;
  std::deque<std::string> shown_tasks;  // oldest first
  std::deque<ShownNotice> notices;      // oldest first
};

// The page channel the workspace page handed over to be reached later.
struct ReviewChannel {
  std::weak_ptr<platform::Webview> webview;
  platform::PageChannel channel;
};

struct NotificationSubscription {
  std::string nonce;
  std::string worker_id;
  std::string company_id;
  std::shared_ptr<const ReviewChannel> review;
  std::uint64_t connection_generation = 0;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point created;
  NoticeHistory history;
};

// A copy of a subscription's identity, handed to notice work in flight.
struct NotificationKey {
  std::string nonce;
  std::string worker_id;
  std::string company_id;
  std::shared_ptr<const ReviewChannel> review;
  std::uint64_t connection_generation = 0;
  std::uint64_t generation = 0;
};

// The open console's notification subscription; managed as
// "velkor_tarvo::notifications::NotificationState". The generation lives outside the mutex so that a
// stale key is seen without the lock; it only grows.
struct NotificationState {
  std::atomic<std::uint64_t> generation{0};
  support::sync::PoisonableMutex<std::optional<NotificationSubscription>> record;
};

}  // namespace velkor_tarvo::workspace
