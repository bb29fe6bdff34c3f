#include "workspace/stand_in.hpp"

#include "build_settings/build_settings.hpp"
#include "workspace/connector_link.hpp"
#include "workspace/handshake.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

using services::sentence;

StandInWorkspace::StandInWorkspace(std::shared_ptr<WorkspaceState> workspace,
                                   std::shared_ptr<workspace::NotificationState> notifications)
    : workspace_(std::move(workspace)), notifications_(std::move(notifications)) {}

Answer<void> StandInWorkspace::prepare_workspace_connection(std::string, support::SecretString, std::string,
                                                            std::uint64_t) {
  return sentence(kConnectionNotPrepared);
}

void StandInWorkspace::clear_workspace_state() {
  if (auto record = workspace_->record.lock()) {
    (**record).reset();
  }
}

void StandInWorkspace::clear_notification_state() {
  notifications_->generation.fetch_add(1);
  if (auto record = notifications_->record.lock()) {
    (*record)->subscription.reset();
  }
}

bool StandInWorkspace::is_current_notification(std::uint64_t, std::string_view) {
  return false;
}

std::optional<workspace::NotificationSubscription> StandInWorkspace::notification_subscription_if_current(
    std::uint64_t, std::string_view) {
  return std::nullopt;
}

bool StandInWorkspace::is_workspace_page(std::string_view window_label, std::string_view webview_label,
                                         std::string_view address) const {
  return workspace::is_workspace_page(window_label, webview_label, address);
}

std::optional<std::string> StandInWorkspace::authorize_connector_url(std::string_view origin,
                                                                     std::string_view address,
                                                                     std::string_view nonce) const {
  return connector_authorization_page(origin, address, nonce, build_settings::kConnectorLinkOrigin);
}

Answer<Json> StandInWorkspace::workspace_handshake(const CallingWebview&, std::uint8_t, std::string) {
  return sentence(kConnectionCancelled);
}

Answer<Json> StandInWorkspace::workspace_request(const CallingWebview&, WorkspaceRequest) {
  return sentence(kConnectionCancelled);
}

Answer<std::string> StandInWorkspace::workspace_save(const CallingWebview&, std::string, std::string,
                                                     std::vector<std::uint8_t>) {
  return sentence(kConnectionCancelled);
}

Answer<std::string> StandInWorkspace::workspace_share(const CallingWebview&, std::string, std::string,
                                                      std::vector<std::uint8_t>, std::string) {
  return sentence(kConnectionCancelled);
}

Answer<std::string> StandInWorkspace::workspace_notify(const CallingWebview&, std::string, DeliveryRef,
                                                       std::string) {
  return sentence(kConnectionCancelled);
}

Answer<Json> StandInWorkspace::workspace_notifications(const CallingWebview&, std::string, std::string,
                                                       std::optional<bool>, platform::PageChannel) {
  return sentence(kConnectionCancelled);
}

}  // namespace velkor_tarvo::workspace
