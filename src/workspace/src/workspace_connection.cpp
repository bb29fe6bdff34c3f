#include "workspace/workspace_connection.hpp"

#include "support/url.hpp"
#include "workspace/handshake.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

using services::sentence;

ClientBuilder default_client_builder() {
  return [](std::string_view scheme) {
    return connection::build_company_client(scheme, connection::kWorkspaceTimeout);
  };
}

Answer<void> prepare_workspace_connection(WorkspaceState& state, const ClientBuilder& build_client,
                                          std::string_view origin, support::SecretString access,
                                          std::string nonce, std::uint64_t generation) {
  auto address = support::url::parse(origin);
  if (!address) {
    return sentence(kConnectionNotPrepared);
  }
  auto scheme = address->protocol();
  if (scheme.ends_with(':')) {
    scheme.remove_suffix(1);
  }
  auto client = build_client(scheme);
  if (!client || !*client) {
    return sentence(kConnectionNotPrepared);
  }
  WorkspaceConnection prepared{std::string(address->href_without_fragment()),
                               std::move(access),
                               std::move(nonce),
                               std::move(*client),
                               generation,
                               false};
  auto record = state.record.lock();
  if (!record) {
    return sentence(kSpaceNotPrepared);
  }
  // Requests still holding copies of the previous connection run on with them.
  **record = std::move(prepared);
  return {};
}

void clear_workspace_state(WorkspaceState& state) {
  std::optional<WorkspaceConnection> dropped;
  if (auto record = state.record.lock()) {
    dropped = std::exchange(**record, std::nullopt);
  }
}

std::string calling_page_address(const services::CallingWebview& caller) {
  return caller.webview ? caller.webview->url() : caller.caller.url;
}

Answer<WorkspaceConnection> workspace_connection_for_page(WorkspaceState& state,
                                                          connection::ConnectionState& connection,
                                                          const services::CallingWebview& caller) {
  const auto address = calling_page_address(caller);
  if (address.empty()) {
    return sentence(kLocalSpaceUnverified);
  }
  if (!is_workspace_page(caller.caller.window_label, caller.caller.webview_label, address)) {
    return sentence(kOpenIncludedSpace);
  }
  std::optional<WorkspaceConnection> copy;
  if (auto record = state.record.lock(); record && (*record)->has_value()) {
    copy = (**record)->copy();
  }
  if (!copy) {
    return sentence(kConnectCompanyFirst);
  }
  // Asked after the workspace lock is released: the two locks are never held together.
  if (!connection.connection_is_current(copy->generation)) {
    return sentence(kConnectionCancelled);
  }
  return std::move(*copy);
}

Answer<WorkspaceConnection> current_workspace_connection(WorkspaceState& state,
                                                         connection::ConnectionState& connection,
                                                         std::uint64_t generation, std::string_view nonce) {
  std::optional<WorkspaceConnection> copy;
  if (auto record = state.record.lock(); record && (*record)->has_value()) {
    copy = (**record)->copy();
  }
  if (!copy || copy->generation != generation || copy->nonce != nonce || !copy->ready ||
      !connection.connection_is_current_and_live(generation)) {
    return sentence(kConnectionCancelled);
  }
  return std::move(*copy);
}

Answer<services::JsonText> workspace_handshake(WorkspaceState& state, connection::ConnectionState& connection,
                                               const services::CallingWebview& caller, std::uint8_t protocol,
                                               std::string_view ui_version) {
  if (auto outdated = check_handshake_version(protocol, ui_version)) {
    return sentence(*outdated);
  }
  auto checked = workspace_connection_for_page(state, connection, caller);
  if (!checked) {
    return sentence(checked.error());
  }
  if (auto record = state.record.lock();
      record && (*record)->has_value() && (**record)->generation == checked->generation) {
    (**record)->ready = true;
  }
  return services::JsonText{workspace_bootstrap_to_json(checked->origin, checked->nonce)};
}

}  // namespace velkor_tarvo::workspace
