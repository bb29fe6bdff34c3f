#pragma once

// The workspace's managed states: the open console's connection and its notification subscription.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/secret_string.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::workspace {

// The open console's connection. Written only by prepare_workspace_connection.
struct WorkspaceRecord {
  std::string origin;  // company origin without fragment
  support::SecretString access;
  std::string nonce;
  std::uint64_t generation = 0;
};

struct WorkspaceState {
  support::sync::PoisonableMutex<std::optional<WorkspaceRecord>> record;
};

// A reference of a workspace delivery.
struct DeliveryRef {
  std::string worker_id;
  std::string session_id;
  std::string task_id;
};

struct NotificationSubscription {
  std::string key;
  std::string worker_id;
};

struct NotificationRecord {
  std::optional<NotificationSubscription> subscription;
  std::vector<std::string> recent;
};

// The open console's notification subscription; managed as
// "velkor_tarvo::notifications::NotificationState".
struct NotificationState {
  std::atomic<std::uint64_t> generation{0};
  support::sync::PoisonableMutex<NotificationRecord> record;
};

}  // namespace velkor_tarvo::workspace
