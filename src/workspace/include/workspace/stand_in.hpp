#pragma once

#include <memory>

#include "workspace/service.hpp"

namespace velkor_tarvo::workspace {

// Until the workspace lands no console is ever prepared, so every workspace call finds its
// connection gone.
class StandInWorkspace : public Workspace {
 public:
  StandInWorkspace(std::shared_ptr<WorkspaceState> workspace,
                   std::shared_ptr<workspace::NotificationState> notifications);

  Answer<void> prepare_workspace_connection(std::string origin, support::SecretString access,
                                            std::string nonce, std::uint64_t generation) override;
  void clear_workspace_state() override;
  void clear_notification_state() override;
  bool is_current_notification(std::uint64_t generation, std::string_view subscription_key) override;
  std::optional<workspace::NotificationSubscription> notification_subscription_if_current(
      std::uint64_t generation, std::string_view subscription_key) override;
  bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                         std::string_view address) const override;
  std::optional<std::string> authorize_connector_url(std::string_view origin, std::string_view address,
                                                     std::string_view nonce) const override;
  Answer<Json> workspace_handshake(const CallingWebview& caller, std::uint8_t protocol,
                                   std::string ui_version) override;
  Answer<Json> workspace_request(const CallingWebview& caller, WorkspaceRequest request) override;
  Answer<std::string> workspace_save(const CallingWebview& caller, std::string nonce, std::string name,
                                     std::vector<std::uint8_t> bytes) override;
  Answer<std::string> workspace_share(const CallingWebview& caller, std::string nonce, std::string name,
                                      std::vector<std::uint8_t> bytes, std::string sha256) override;
  Answer<std::string> workspace_notify(const CallingWebview& caller, std::string nonce, DeliveryRef reference,
                                       std::string language) override;
  Answer<Json> workspace_notifications(const CallingWebview& caller, std::string nonce, std::string worker_id,
                                       std::optional<bool> enabled, platform::PageChannel review) override;

 private:
  std::shared_ptr<WorkspaceState> workspace_;
  std::shared_ptr<workspace::NotificationState> notifications_;
};

}  // namespace velkor_tarvo::workspace
