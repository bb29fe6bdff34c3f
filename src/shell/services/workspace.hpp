#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services/common.hpp"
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

}  // namespace velkor_tarvo::workspace

namespace velkor_tarvo::notifications {

struct NotificationSubscription {
  std::string key;
  std::string worker_id;
};

struct NotificationRecord {
  std::optional<NotificationSubscription> subscription;
  std::vector<std::string> recent;
};

struct NotificationState {
  std::atomic<std::uint64_t> generation{0};
  support::sync::PoisonableMutex<NotificationRecord> record;
};

}  // namespace velkor_tarvo::notifications

namespace velkor_tarvo::services {

struct WorkspaceRequest {
  std::string nonce;
  std::string path;
  std::string method;
  std::string accept;
  std::optional<std::string> body;
};

// The workspace page's commands and the workspace and notification states of the open console.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Takes ownership of the key; replaces the workspace record.
  virtual Answer<void> prepare_workspace_connection(shell::Application& app, std::string origin,
                                                    support::SecretString access, std::string nonce,
                                                    std::uint64_t generation) = 0;
  virtual void clear_workspace_state(shell::Application& app) = 0;
  virtual void clear_notification_state(shell::Application& app) = 0;
  virtual bool is_current_notification(shell::Application& app, std::uint64_t generation,
                                       std::string_view subscription_key) = 0;
  virtual std::optional<notifications::NotificationSubscription> notification_subscription_if_current(
      shell::Application& app, std::uint64_t generation, std::string_view subscription_key) = 0;

  // The caller is the workspace webview "notch" showing the app's own workspace page.
  virtual bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                                 std::string_view address) const = 0;
  // The outside connector service's authorization address for a special address, or none.
  virtual std::optional<std::string> authorize_connector_url(std::string_view origin,
                                                             std::string_view address,
                                                             std::string_view nonce) const = 0;

  // Command bodies.
  virtual Answer<Json> workspace_handshake(shell::Application& app, const CallingWebview& caller,
                                           std::uint8_t protocol, std::string ui_version) = 0;
  virtual Answer<Json> workspace_request(shell::Application& app, const CallingWebview& caller,
                                         WorkspaceRequest request) = 0;
  // "saved" or "cancelled".
  virtual Answer<std::string> workspace_save(shell::Application& app, const CallingWebview& caller,
                                             std::string nonce, std::string name,
                                             std::vector<std::uint8_t> bytes) = 0;
  // "opened" or "cancelled".
  virtual Answer<std::string> workspace_share(shell::Application& app, const CallingWebview& caller,
                                              std::string nonce, std::string name,
                                              std::vector<std::uint8_t> bytes, std::string sha256) = 0;
  // "submitted" or "ignored".
  virtual Answer<std::string> workspace_notify(shell::Application& app, const CallingWebview& caller,
                                               std::string nonce, workspace::DeliveryRef reference,
                                               std::string language) = 0;
  virtual Answer<Json> workspace_notifications(shell::Application& app, const CallingWebview& caller,
                                               std::string nonce, std::string worker_id,
                                               std::optional<bool> enabled, platform::PageChannel review) = 0;
};

// Until the workspace lands no console is ever prepared, so every workspace call finds its
// connection gone.
class StandInWorkspace : public Workspace {
 public:
  Answer<void> prepare_workspace_connection(shell::Application& app, std::string origin,
                                            support::SecretString access, std::string nonce,
                                            std::uint64_t generation) override;
  void clear_workspace_state(shell::Application& app) override;
  void clear_notification_state(shell::Application& app) override;
  bool is_current_notification(shell::Application& app, std::uint64_t generation,
                               std::string_view subscription_key) override;
  std::optional<notifications::NotificationSubscription> notification_subscription_if_current(
      shell::Application& app, std::uint64_t generation, std::string_view subscription_key) override;
  bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                         std::string_view address) const override;
  std::optional<std::string> authorize_connector_url(std::string_view origin, std::string_view address,
                                                     std::string_view nonce) const override;
  Answer<Json> workspace_handshake(shell::Application& app, const CallingWebview& caller,
                                   std::uint8_t protocol, std::string ui_version) override;
  Answer<Json> workspace_request(shell::Application& app, const CallingWebview& caller,
                                 WorkspaceRequest request) override;
  Answer<std::string> workspace_save(shell::Application& app, const CallingWebview& caller, std::string nonce,
                                     std::string name, std::vector<std::uint8_t> bytes) override;
  Answer<std::string> workspace_share(shell::Application& app, const CallingWebview& caller,
                                      std::string nonce, std::string name, std::vector<std::uint8_t> bytes,
                                      std::string sha256) override;
  Answer<std::string> workspace_notify(shell::Application& app, const CallingWebview& caller,
                                       std::string nonce, workspace::DeliveryRef reference,
                                       std::string language) override;
  Answer<Json> workspace_notifications(shell::Application& app, const CallingWebview& caller,
                                       std::string nonce, std::string worker_id, std::optional<bool> enabled,
                                       platform::PageChannel review) override;
};

}  // namespace velkor_tarvo::services
