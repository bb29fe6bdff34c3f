#pragma once

// The open console's workspace connection: who fills, reads and clears it, and the handshake with
// which the workspace page announces itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connection/company_client.hpp"
#include "connection/connection_state.hpp"
#include "services/common.hpp"
#include "support/secret_string.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

using services::Answer;

// Builds the HTTPS client of one connection for the company address's scheme.
using ClientBuilder = std::function<std::expected<std::shared_ptr<connection::CompanyClient>, std::string>(
    std::string_view scheme)>;
// The recipe of the product: the system's trust store and a 30 s total time-out.
ClientBuilder default_client_builder();

// Replaces the stored connection with a new one that is not ready; `origin` is the normalised company
// address (its fragment is dropped here). Nothing changes on failure.
Answer<void> prepare_workspace_connection(WorkspaceState& state, const ClientBuilder& build_client,
                                          std::string_view origin, support::SecretString access,
                                          std::string nonce, std::uint64_t generation);
void clear_workspace_state(WorkspaceState& state);

// The page address the call came from: the webview's own, else the one the framework reported.
std::string calling_page_address(const services::CallingWebview& caller);

// A copy of the stored connection for a call from the workspace page whose generation is current.
// Neither the nonce nor readiness is checked here.
Answer<WorkspaceConnection> workspace_connection_for_page(WorkspaceState& state,
                                                          connection::ConnectionState& connection,
                                                          const services::CallingWebview& caller);
// A copy of the stored connection when it is still the ready one of this generation and nonce, and the
// generation is current and live.
Answer<WorkspaceConnection> current_workspace_connection(WorkspaceState& state,
                                                         connection::ConnectionState& connection,
                                                         std::uint64_t generation, std::string_view nonce);

// Marks the checked connection ready and answers the bootstrap JSON text. Main thread.
Answer<services::JsonText> workspace_handshake(WorkspaceState& state, connection::ConnectionState& connection,
                                               const services::CallingWebview& caller, std::uint8_t protocol,
                                               std::string_view ui_version);

}  // namespace velkor_tarvo::workspace
