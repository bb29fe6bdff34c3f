#include "workspace/connector_link.hpp"

#include <algorithm>

#include "services/common.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::workspace {
namespace {

bool is_page_nonce(std::string_view nonce) {
  return nonce.size() == 32 &&
         std::ranges::all_of(nonce, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string> connector_authorization_page(std::string_view base, std::string_view address,
                                                        std::string_view nonce,
                                                        std::string_view link_origin) {
  if (!is_page_nonce(nonce)) {
    return std::nullopt;
  }
  auto base_url = support::url::parse(base);
  auto navigated = support::url::parse(address);
  if (!base_url || !navigated || !navigated->same_origin(*base_url) || navigated->has_credentials() ||
      navigated->has_query() || navigated->has_fragment()) {
    return std::nullopt;
  }
  const auto request =
      support::url::parse("__velkor-window__/authorize-connector/" + std::string(nonce) + "/", *base_url);
  if (!request) {
    return std::nullopt;
  }
  const auto path = navigated->pathname();
  const auto prefix = request->pathname();
  if (!path.starts_with(prefix)) {
    return std::nullopt;
  }
  const auto id = path.substr(prefix.size());
  if (id.empty() || id.size() > kConnectorLinkIdLimit || services::has_non_id_char(id)) {
    return std::nullopt;
  }
  auto page = support::url::parse(std::string(link_origin) + "/link/" + std::string(id));
  if (!page) {
    return std::nullopt;
  }
  return std::string(page->href());
}

}  // namespace velkor_tarvo::workspace
