#include "workspace/handshake.hpp"

#include "build_settings/build_settings.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::workspace {

bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                       std::string_view address) {
  if (window_label != "notch" || webview_label != "notch") {
    return false;
  }
  const auto url = support::url::parse(address, {.allow_any_scheme = true});
  return url && url->protocol() == "velkor:" && url->host_kind() == support::url::HostKind::opaque &&
         url->host() == "localhost" && !url->has_credentials() && url->port().empty() &&
         url->pathname() == "/native-workspace.html" && !url->has_query() && url->has_fragment() &&
         url->fragment() == "/pelmo-notch";
}

std::optional<std::string_view> check_handshake_version(std::uint8_t protocol, std::string_view ui_version) {
  if (protocol != kWorkspaceProtocol || ui_version != build_settings::kVersion) {
    return kUpdateApp;
  }
  return std::nullopt;
}

std::string workspace_bootstrap_to_json(std::string_view origin, std::string_view nonce) {
  support::json::OrderedValue reply;
  reply["protocol"] = kWorkspaceProtocol;
  reply["ui_version"] = build_settings::kVersion;
  reply["origin"] = origin;
  reply["nonce"] = nonce;
  reply["share_supported"] = false;
  reply["notifications_supported"] = false;
  return support::json::write_compact(reply);
}

}  // namespace velkor_tarvo::workspace
