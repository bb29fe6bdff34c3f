#include "notch/page_addresses.hpp"

#include <algorithm>

namespace velkor_tarvo::notch {

bool is_hex32_id(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_plain_company_address(const support::url::Url& origin, const support::url::Url& address) {
  return origin.same_origin(address) && !address.has_query() && !address.has_fragment();
}

std::optional<std::string> window_path(const support::url::Url& origin, std::string_view name) {
  auto resolved = support::url::parse(std::string("__velkor-window__/").append(name), origin);
  if (!resolved) {
    return std::nullopt;
  }
  return std::string(resolved->pathname());
}

std::optional<std::string_view> window_path_rest(const support::url::Url& origin,
                                                 const support::url::Url& address, std::string_view prefix) {
  if (!is_plain_company_address(origin, address)) {
    return std::nullopt;
  }
  auto base = window_path(origin, prefix);
  const auto path = address.pathname();
  if (!base || !path.starts_with(*base)) {
    return std::nullopt;
  }
  return path.substr(base->size());
}

}  // namespace velkor_tarvo::notch
