// Fuzzes the outside-address check of the workspace page's new windows. An accepted address is a
// plain https link without credentials or credential-like keys, at most 4096 bytes, and its own
// serialisation passes the check again unchanged; a refused one gets one of the two texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "native/browser.hpp"
#include "native/texts.hpp"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace native = velkor_tarvo::native;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto checked = native::check_resource_address(text);
  if (!checked) {
    check(checked.error() == native::kLinkInvalid || checked.error() == native::kLinkNeedsHttps);
    return 0;
  }
  check(text.size() <= native::kMaxResourceAddressBytes);
  check(checked->scheme() == support::url::Scheme::https && !checked->has_credentials());
  check(!native::has_sensitive_query_key(checked->query()));
  // Serialising can only percent-encode what the check already read.
  const std::string href(checked->href());
  if (href.size() <= native::kMaxResourceAddressBytes) {
    auto again = native::check_resource_address(href);
    check(again.has_value() && again->href() == href);
  }
  return 0;
}
