#include "workspace/workspace_service.hpp"

#include "build_settings/build_settings.hpp"
#include "workspace/connector_link.hpp"
#include "workspace/handshake.hpp"
#include "workspace/notification_state.hpp"

namespace velkor_tarvo::workspace {

using services::sentence;

WorkspaceService::WorkspaceService(WorkspaceOptions options) : options_(std::move(options)) {}

Answer<void> WorkspaceService::prepare_workspace_connection(std::string origin, support::SecretString access,
                                                            std::string nonce, std::uint64_t generation) {
  return workspace::prepare_workspace_connection(*options_.workspace, options_.build_client, origin,
                                                 std::move(access), std::move(nonce), generation);
}

void WorkspaceService::clear_workspace_state() {
  workspace::clear_workspace_state(*options_.workspace);
}

void WorkspaceService::clear_notification_state() {
  workspace::clear_notification_state(*options_.notifications);
}

bool WorkspaceService::is_workspace_page(std::string_view window_label, std::string_view webview_label,
                                         std::string_view address) const {
  return workspace::is_workspace_page(window_label, webview_label, address);
}

std::optional<std::string> WorkspaceService::authorize_connector_url(std::string_view origin,
                                                                     std::string_view address,
                                                                     std::string_view nonce) const {
  return connector_authorization_page(origin, address, nonce, build_settings::kConnectorLinkOrigin);
}

Answer<JsonText> WorkspaceService::workspace_handshake(const CallingWebview& caller, std::uint8_t protocol,
                                                       std::string ui_version) {
  return workspace::workspace_handshake(*options_.workspace, *options_.connection, caller, protocol,
                                        ui_version);
}

Answer<JsonText> WorkspaceService::workspace_request(const CallingWebview& caller, WorkspaceRequest request,
                                                     std::stop_token stop) {
  auto connection = workspace_connection_for_page(*options_.workspace, *options_.connection, caller);
  if (!connection) {
    return sentence(connection.error());
  }
  auto state = options_.connection;
  auto reply = proxy_workspace_request(
      *connection, request,
      [state](std::uint64_t generation) { return state->connection_is_current(generation); }, budget_,
      std::move(stop));
  if (!reply) {
    return sentence(reply.error());
  }
  return JsonText{std::move(*reply)};
}

}  // namespace velkor_tarvo::workspace
