#include "connection/company_address.hpp"

#include <fstream>
#include <iterator>

#include "support/unicode.hpp"

namespace velkor_tarvo::connection {
namespace {

bool is_route_fragment(std::string_view fragment) {
  if (fragment.empty() || fragment.front() != '/') {
    return false;
  }
  for (char c : fragment) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                   c == '-' || c == '_';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

bool is_local_http_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::expected<support::url::Url, std::string> normalize_console_address(std::string_view text) {
  if (text.size() > kConsoleAddressMaxBytes) {
    return std::unexpected(std::string(kAddressInvalid));
  }
  auto scalars = support::unicode::decode_utf8(text);
  if (!scalars) {
    return std::unexpected(std::string(kAddressInvalid));
  }
  for (char32_t c : *scalars) {
    if (support::unicode::is_white_space(c)) {
      return std::unexpected(std::string(kAddressInvalid));
    }
  }
  // Every scheme is parsed by the standard first, so a malformed address answers the same whatever its
  // scheme; only then is any scheme but http(s) refused.
  support::url::ParseOptions any_scheme;
  any_scheme.allow_any_scheme = true;
  auto parsed = support::url::parse(text, any_scheme);
  if (!parsed) {
    return std::unexpected(std::string(kAddressIncomplete));
  }
  const auto& url = *parsed;
  bool scheme_ok = url.scheme() == support::url::Scheme::https ||
                   (url.scheme() == support::url::Scheme::http && is_local_http_host(url.hostname()));
  bool fragment_ok = !url.has_fragment() || is_route_fragment(url.fragment());
  if (!scheme_ok || url.hostname().empty() || url.has_credentials() || url.has_query() || !fragment_ok) {
    return std::unexpected(std::string(kAddressRefused));
  }
  return std::move(*parsed);
}

std::expected<support::url::Url, std::string> company_api_address(const support::url::Url& address,
                                                                  std::string_view absolute_path) {
  auto resolved = support::url::parse(absolute_path, address);
  if (!resolved) {
    return std::unexpected(std::string(kApiAddressInvalid));
  }
  return std::move(*resolved);
}

std::expected<std::string, std::string> console_address(
    const std::expected<std::filesystem::path, std::string>& data_folder) {
  if (!data_folder) {
    return std::unexpected(data_folder.error());
  }
  std::ifstream file(*data_folder / kConsoleAddressFile, std::ios::binary);
  if (file) {
    // Anything longer than an address may be is refused unread.
    std::string text(kConsoleAddressMaxBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.bad()) {
      text.resize(static_cast<std::size_t>(file.gcount()));
      if (support::unicode::is_valid_utf8(text)) {
        if (auto saved = normalize_console_address(text)) {
          return std::string(saved->href());
        }
      }
    }
  }
  return default_console_address();
}

std::expected<std::string, std::string> default_console_address() {
  auto fallback = normalize_console_address(kDefaultConsoleAddress);
  if (!fallback) {
    return std::unexpected(fallback.error());
  }
  return std::string(fallback->href());
}

}  // namespace velkor_tarvo::connection
