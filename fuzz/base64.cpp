// Base64 in its four forms: a text a form accepts is exactly what encoding its bytes gives (one
// textual form per value), the same text never decodes differently in two forms, and any bytes
// encoded in a form decode back to themselves.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "fuzz_target.hpp"
#include "support/base64.hpp"

namespace {

namespace base64 = support::base64;

struct Form {
  base64::Alphabet alphabet;
  base64::Padding padding;
};
constexpr Form kForms[] = {
    {base64::Alphabet::standard, base64::Padding::padded},
    {base64::Alphabet::standard, base64::Padding::unpadded},
    {base64::Alphabet::url_safe, base64::Padding::padded},
    {base64::Alphabet::url_safe, base64::Padding::unpadded},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  std::optional<base64::Bytes> first;
  for (const auto& form : kForms) {
    const auto decoded = base64::decode(text, form.alphabet, form.padding);
    if (!decoded) {
      fuzz::check(!decoded.error().empty(), "a refusal says why");
      continue;
    }
    fuzz::accepted();
    fuzz::check(base64::encode(*decoded, form.alphabet, form.padding) == text, "an accepted text is canonical");
    fuzz::check(!first || *first == *decoded, "two forms never read one text differently");
    first = *decoded;
  }
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto& form : kForms) {
    const auto again = base64::decode(base64::encode(bytes, form.alphabet, form.padding), form.alphabet, form.padding);
    fuzz::check(again && std::ranges::equal(*again, bytes), "encoded bytes decode back");
  }
  return 0;
}
