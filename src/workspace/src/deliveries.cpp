// The workspace page's deliveries: saved where the user chooses, or handed to the system share.

#include "native/delivery.hpp"
#include "native/dialogs.hpp"
#include "native/share.hpp"
#include "native/texts.hpp"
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
  auto* app = options().platform ? options().platform() : nullptr;
  if (app == nullptr) {
    return sentence(native::kSaveDialogFailed);
  }
  auto channel = std::make_shared<support::runtime::Channel<native::PathChoice>>(1);
  if (!native::run_save_dialog_on_main(*app, std::move(name),
                                       std::make_shared<native::ChoiceSender>(channel))) {
    return sentence(native::kSaveDialogFailed);
  }
  auto choice = channel->recv(std::move(stop));
  if (!choice) {
    return sentence(native::kSaveDialogClosed);
  }
  if (!*choice) {
    return sentence(choice->error());
  }
  // Nothing is written either way, so a dialog the user closed is answered as such; only a chosen
  // path is checked against the connection.
  if (!**choice) {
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
  auto saved = native::save_delivery_if_current(*options().connection, generation, ***choice, bytes);
  if (!saved) {
    return sentence(kConnectionCancelled);
  }
  if (!*saved) {
    return sentence(saved->error());
  }
  return std::string("saved");
}

Answer<std::string> WorkspaceService::workspace_share(const CallingWebview& caller, std::string nonce,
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
  auto* app = options().platform ? options().platform() : nullptr;
  if (app == nullptr) {
    return sentence(kShareNotOpened);
  }
  auto channel = std::make_shared<support::runtime::Channel<Answer<bool>>>(1);
  auto reply = std::make_shared<native::ReplySender<Answer<bool>>>(channel);
  auto posted = app->run_on_main([app, text = std::move(*text), reply = std::move(reply)] {
    reply->offer(native::share_text_with_system(*app, text));
  });
  if (!posted) {
    return sentence(kShareNotOpened);
  }
  auto shared = channel->recv(std::move(stop));
  if (!shared) {
    return sentence(native::kShareClosed);
  }
  auto outcome = native::finish_system_share(
      std::move(*shared), options().connection->connection_is_current(connection->generation), *app);
  if (!outcome) {
    return sentence(outcome.error());
  }
  return std::string(*outcome == native::ShareOutcome::opened ? "opened" : "cancelled");
}

}  // namespace velkor_tarvo::workspace
