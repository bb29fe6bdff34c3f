#include <fstream>
#include <sstream>

#include "bridge_context.hpp"
#include "connection/company_access.hpp"
#include "desktop/texts.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::desktop {
namespace {

constexpr std::string_view kWindowPrefix = "/__velkor-window__/";
constexpr std::string_view kInstallIdFile = "desktop-install-id";

bool is_hex32(std::string_view text) {
  if (text.size() != 32) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool is_id_text(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

// Steps shared by the internal addresses: same origin as the console page, https, nothing but a path.
std::optional<support::url::Url> internal_target(std::string_view target, std::string_view console) {
  auto url = support::url::parse(target);
  auto page = support::url::parse(console);
  if (!url || !page || !url->same_origin(*page) || url->protocol() != "https:" || url->has_credentials() ||
      url->has_query() || url->has_fragment()) {
    return std::nullopt;
  }
  return std::move(*url);
}

// The path exactly as the page wrote it: what follows the origin in the raw address, which must begin
// with that origin. Nothing a URL parser rewrites (dot segments, percent-encoded dots, dropped tabs and
// line ends, backslashes read as slashes) can then turn another address into a pairing request.
std::optional<std::string_view> raw_path(std::string_view target, const support::url::Url& url) {
  const std::string origin = url.origin();
  if (!target.starts_with(origin)) {
    return std::nullopt;
  }
  return target.substr(origin.size());
}

std::optional<std::string> decode_company(std::string_view segment) {
  auto bytes = support::base64::decode(segment, support::base64::Alphabet::url_safe, support::base64::Padding::unpadded);
  if (!bytes || bytes->size() > 512) {
    return std::nullopt;
  }
  std::string text(bytes->begin(), bytes->end());
  if (support::base64::encode(*bytes, support::base64::Alphabet::url_safe, support::base64::Padding::unpadded) !=
          segment ||
      !is_company_id(text)) {
    return std::nullopt;
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool same_console_origin(std::string_view target, std::string_view console, std::string_view token,
                         std::string_view name) {
  if (!is_hex32(token)) {
    return false;
  }
  auto url = internal_target(target, console);
  return url && url->pathname() == std::string(kWindowPrefix) + std::string(name) + "/" + std::string(token);
}

std::optional<PairingRequest> match_console_session_url(std::string_view target, std::string_view console,
                                                        std::string_view token) {
  auto url = internal_target(target, console);
  if (!url || !is_hex32(token)) {
    return std::nullopt;
  }
  const auto path = raw_path(target, *url);
  if (!path) {
    return std::nullopt;
  }
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path->find('/', start);
    segments.push_back(path->substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  if (segments.size() != 8 || !segments[0].empty() || segments[1] != "__velkor-window__" ||
      segments[2] != "desktop-pair" || segments[3] != token || segments[4].size() != 48 ||
      !is_id_text(segments[4])) {
    return std::nullopt;
  }
  auto company = decode_company(segments[5]);
  if (!company || !is_relay_id(segments[6], "wk-") || !is_relay_id(segments[7], "ss-")) {
    return std::nullopt;
  }
  auto page = support::url::parse(console);
  return PairingRequest{page->origin(), std::string(segments[4]), std::move(*company), std::string(segments[6]),
                        std::string(segments[7])};
}

bool is_install_id(std::string_view text) { return text.size() == 35 && text.starts_with("di-") && is_hex32(text.substr(3)); }

std::optional<std::string> load_install_id(const BridgeContext& context) {
  auto folder = context.options.data_folder();
  if (!folder) {
    return std::nullopt;
  }
  const auto path = *folder / kInstallIdFile;
  if (auto text = support::files::read_file(path, 4096)) {
    auto id = trimmed(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (is_install_id(id)) {
      return id;
    }
  }
  std::string id = "di-" + support::uuid::v4_simple();
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error || !support::files::atomic_replace(connection::data_folder_lease(), path, id)) {
    return std::nullopt;
  }
  return id;
}

bool handle_desktop_navigation(const std::shared_ptr<BridgeContext>& context, std::string_view target,
                               std::string_view console, std::string_view token) {
  if (same_console_origin(target, console, token, "desktop-status")) {
    publish_desktop_state(*context);
    return true;
  }
  if (same_console_origin(target, console, token, "desktop-stop")) {
    reset_desktop_session(context);
    return true;
  }
  auto url = support::url::parse(target);
  if (!url || !url->pathname().starts_with(std::string(kWindowPrefix) + "desktop-pair/")) {
    return false;
  }
  auto request = match_console_session_url(target, console, token);
  if (!request) {
    return true;
  }
  if (context->surface().open.load()) {
    return true;
  }
  reset_desktop_session(context);
  {
    auto record = context->local().record.lock();
    if (record) {
      (*record)->pending_authorization =
          AuthorizationRequest{request->origin, request->company, request->worker, request->session};
      (*record)->pairing_request = std::move(*request);
      emit_desktop_state(*context, desktop_state_snapshot(**record, false));
    }
  }
  if (!open_consent_surface(context)) {
    reset_desktop_session(context);
  }
  return true;
}

}  // namespace velkor_tarvo::desktop
