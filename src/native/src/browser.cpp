#include "native/browser.hpp"

#include <algorithm>
#include <array>

#include "connection/browser.hpp"
#include "native/texts.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::native {
namespace {

using services::sentence;

constexpr std::array<std::string_view, 11> kCredentialKeys = {
    "bearer",       "apikey",       "secret",        "api_key",       "id_token",     "password",
    "access_token", "bearer_token", "refresh_token", "authorization", "session_token"};

// Only its query is ever read: a fragment is set there to be read as query pairs.
constexpr std::string_view kFragmentCarrier = "https://fragment.invalid/";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return out;
}

bool has_space_or_control(std::string_view text) {
  auto scalars = support::unicode::decode_utf8(text);
  if (!scalars) {
    return true;
  }
  return std::ranges::any_of(*scalars, [](char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || support::unicode::is_white_space(c);
  });
}

}  // namespace

bool is_sensitive_query_key(std::string_view key) {
  std::string folded = ascii_lower(key);
  std::ranges::replace(folded, '-', '_');
  return std::ranges::find(kCredentialKeys, folded) != kCredentialKeys.end();
}

bool has_sensitive_query_key(std::string_view query) {
  return std::ranges::any_of(support::url::parse_form_urlencoded(query),
                             [](const auto& pair) { return is_sensitive_query_key(pair.first); });
}

Answer<support::url::Url> check_resource_address(std::string_view address) {
  if (address.size() > kMaxResourceAddressBytes || has_space_or_control(address)) {
    return sentence(kLinkInvalid);
  }
  const std::string lowered = ascii_lower(address);
  for (std::string_view encoded : {"%00", "%0a", "%0d"}) {
    if (lowered.find(encoded) != std::string::npos) {
      return sentence(kLinkInvalid);
    }
  }
  auto url = support::url::parse(address, support::url::ParseOptions{.allow_any_scheme = true});
  if (!url) {
    return sentence(kLinkInvalid);
  }
  auto carrier = support::url::parse(kFragmentCarrier);
  if (!carrier) {
    return sentence(kLinkInvalid);
  }
  carrier->set_search(url->fragment());
  if (url->scheme() != support::url::Scheme::https || url->hostname().empty() || !url->username().empty() ||
      url->has_credentials()) {
    return sentence(kLinkNeedsHttps);
  }
  if (has_sensitive_query_key(url->query()) || has_sensitive_query_key(carrier->query())) {
    return sentence(kLinkNeedsHttps);
  }
  return std::move(*url);
}

Answer<void> launch_in_browser(const support::url::Url& address) {
  auto child = connection::start_default_handler(address.href());
  if (!child) {
    return sentence(child.error());
  }
  child->detach();
  return {};
}

bool open_resource_if_live(connection::ConnectionState& connection, std::uint64_t generation,
                           std::string_view address) {
  return connection
      .if_live(generation,
               [&] {
                 if (auto url = check_resource_address(address)) {
                   (void)launch_in_browser(*url);
                 }
               })
      .has_value();
}

std::optional<Answer<void>> open_link_if_live(connection::ConnectionState& connection,
                                              std::uint64_t generation, std::string_view address) {
  return connection.if_live(generation, [&]() -> Answer<void> {
    auto url = support::url::parse(address);
    if (!url) {
      return sentence(kLinkInvalid);
    }
    return launch_in_browser(*url);
  });
}

}  // namespace velkor_tarvo::native
