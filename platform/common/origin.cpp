#include <string>
#include <string_view>

#include "platform/bridge.hpp"

namespace platform {

std::string app_url(std::string_view page) {
  if (page.find("://") != std::string_view::npos) {
    return std::string(page);
  }
  while (page.starts_with('/')) {
    page.remove_prefix(1);
  }
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

bool is_app_origin(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) {
    return false;
  }
  url.remove_prefix(kAppOrigin.size());
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

}  // namespace platform
