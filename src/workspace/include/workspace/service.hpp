#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "services/common.hpp"
#include "support/secret_string.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

using services::Answer;
using services::CallingWebview;
using services::Json;
using services::JsonText;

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

  // Takes ownership of the key; replaces the workspace record with one that is not ready.
  virtual Answer<void> prepare_workspace_connection(std::string origin, support::SecretString access,
                                                    std::string nonce, std::uint64_t generation) = 0;
  virtual void clear_workspace_state() = 0;
  virtual void clear_notification_state() = 0;

  // The caller is the workspace webview "notch" showing the app's own workspace page.
  virtual bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                                 std::string_view address) const = 0;
  // The outside connector service's authorization address for a special address, or none.
  virtual std::optional<std::string> authorize_connector_url(std::string_view origin,
                                                             std::string_view address,
                                                             std::string_view nonce) const = 0;

  // Command bodies. The JSON replies are written in their own key order.
  // Main thread: {"protocol","ui_version","origin","nonce","share_supported","notifications_supported"}.
  virtual Answer<JsonText> workspace_handshake(const CallingWebview& caller, std::uint8_t protocol,
                                               std::string ui_version) = 0;
  // {"status","content_type","bytes"}.
  virtual Answer<JsonText> workspace_request(const CallingWebview& caller, WorkspaceRequest request,
                                             std::stop_token stop) = 0;
  // "saved" or "cancelled".
  virtual Answer<std::string> workspace_save(const CallingWebview& caller, std::string nonce,
                                             std::string name, std::vector<std::uint8_t> bytes,
                                             std::stop_token stop) = 0;
  // "\"opened\"" or "\"cancelled\"", a JSON string.
  virtual Answer<JsonText> workspace_share(const CallingWebview& caller, std::string nonce, std::string name,
                                           std::vector<std::uint8_t> bytes, std::string sha256,
                                           std::stop_token stop) = 0;
  // The JSON string "submitted" or "ignored".
  virtual Answer<JsonText> workspace_notify(const CallingWebview& caller, std::string nonce,
                                            DeliveryRef reference, std::string language,
                                            std::stop_token stop) = 0;
  // {"supported","enabled","authorization"}.
  virtual Answer<JsonText> workspace_notifications(const CallingWebview& caller, std::string nonce,
                                                   std::string worker_id, std::optional<bool> enabled,
                                                   platform::PageChannel review, std::stop_token stop) = 0;
};

}  // namespace velkor_tarvo::workspace
