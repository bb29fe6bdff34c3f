// The workspace page's deliveries: saved where the user chooses, or handed to the system share.

#include "native/delivery.hpp"
#include "native/service.hpp"
#include "native/share.hpp"
#include "workspace/texts.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::workspace {
namespace {

using services::sentence;

// The caller's connection when it is the ready one of this nonce.
Answer<WorkspaceConnection> ready_connection(const WorkspaceOptions& options, const CallingWebview& caller,
                                             std::string_view nonce) {
  auto connection = workspace_connection_for_page(*options.workspace, *options.connection, caller);
  if (!connection) {
    return sentence(connection.error());
  }
  if (!connection->ready || connection->nonce != nonce) {
    return sentence(kConnectionCancelled);
  }
  return connection;
}

}  // namespace

Answer<std::string> WorkspaceService::workspace_save(const CallingWebview& caller, std::string nonce,
                                                     std::string name, std::vector<std::uint8_t> bytes,
                                                     std::stop_token stop) {
  auto connection = ready_connection(options(), caller, nonce);
  if (!connection) {
    return sentence(connection.error());
  }
  const auto generation = connection->generation;
  if (auto valid = native::validate_delivery(name, bytes); !valid) {
    return sentence(valid.error());
  }
  auto choice = options().native->save_dialog(std::move(name), std::move(stop));
  if (!choice) {
    return sentence(choice.error());
  }
  // Nothing is written either way, so a dialog the user closed is answered as such; only a chosen
  // path is checked against the connection.
  if (!*choice) {
    return std::string("cancelled");
  }
  // cancel_connection also empties the workspace state: a path chosen after it is answered as cancelled,
  // not as a console never connected.
  if (!options().connection->connection_is_current(generation)) {
    return sentence(kConnectionCancelled);
  }
  auto again = workspace_connection_for_page(*options().workspace, *options().connection, caller);
  if (!again) {
    return sentence(again.error());
  }
  if (again->generation != generation || again->nonce != nonce) {
    return sentence(kConnectionCancelled);
  }
  auto saved = native::save_delivery_if_current(*options().connection, generation, **choice, bytes);
  if (!saved) {
    return sentence(kConnectionCancelled);
  }
  if (!*saved) {
    return sentence(saved->error());
  }
  return std::string("saved");
}

Answer<JsonText> WorkspaceService::workspace_share(const CallingWebview& caller, std::string nonce,
                                                   std::string name, std::vector<std::uint8_t> bytes,
                                                   std::string sha256, std::stop_token stop) {
  auto connection = ready_connection(options(), caller, nonce);
  if (!connection) {
    return sentence(connection.error());
  }
  auto text = native::prepare_share_text(name, bytes, sha256);
  if (!text) {
    return sentence(text.error());
  }
  const auto& side = *options().native;
  auto shared = side.share_text(std::move(*text), std::move(stop));
  auto outcome = native::finish_system_share(
      std::move(shared), options().connection->connection_is_current(connection->generation), side);
  if (!outcome) {
    return sentence(outcome.error());
  }
  return JsonText{native::serialize_share_outcome(*outcome)};
}

}  // namespace velkor_tarvo::workspace
