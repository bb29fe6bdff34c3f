#include "shell/embedded_assets.hpp"

namespace velkor_tarvo::shell {
namespace {

// Until the page store is compiled in, nothing is served.
class NoAssets final : public platform::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::shared_ptr<const platform::AssetSource> embedded_web_assets() {
  return std::make_shared<NoAssets>();
}

}  // namespace velkor_tarvo::shell
