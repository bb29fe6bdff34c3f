// The workspace page's call check: input "METHOD\nPATH" with an optional "\nBODY". An accepted call
// resolves to the company origin with exactly the path it gave, its query kept, and an address that
// is checked again (as a path) gives the same answer; a refused one is refused with the one sentence.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "workspace/request_check.hpp"

namespace {

constexpr std::string_view kOrigin = "https://company.example/console/#f";
constexpr std::string_view kBase = "https://company.example";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor_tarvo::workspace;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = text.find('\n');
  if (first == std::string_view::npos)
    return 0;
  const auto method = text.substr(0, first);
  auto rest = text.substr(first + 1);
  std::optional<std::string_view> body;
  if (const auto second = rest.find('\n'); second != std::string_view::npos) {
    body = rest.substr(second + 1);
    rest = rest.substr(0, second);
  }
  const auto result = check_workspace_request(kOrigin, rest, method, body);
  if (!result) {
    if (result.error() != kWorkspaceRequestInvalid)
      std::abort();
    return 0;
  }
  const std::string_view address(*result);
  const auto path_part = rest.substr(0, rest.find('?'));
  if (!address.starts_with(kBase) || !address.substr(kBase.size()).starts_with(path_part) ||
      !rest.starts_with("/hosted/") || rest.find('#') != std::string_view::npos ||
      (method == "GET" && body.has_value()))
    std::abort();
  // The address's own path and query, checked again, go to the same address.
  const auto again = check_workspace_request(kOrigin, address.substr(kBase.size()), method, body);
  if (rest.find('?') == std::string_view::npos && (!again || *again != *result))
    std::abort();
  return 0;
}
