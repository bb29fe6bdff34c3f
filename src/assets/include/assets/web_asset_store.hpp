#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded.hpp"
#include "platform/assets.hpp"

namespace velkor_tarvo::assets {

// The pages, scripts, styles and images compiled into the program, brotli-compressed. Lookups
// decompress each time; nothing is kept decompressed.
class WebAssetStore final : public platform::AssetSource {
 public:
  explicit WebAssetStore(const EmbeddedAssets& tables) : tables_(tables) {}

  // Exact, case-sensitive path with its leading "/".
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  // The global script-hash list followed by the page's own (inline script) hashes.
  std::vector<std::string> script_hashes(std::string_view page_path) const override;

 private:
  const EmbeddedEntry* find(std::string_view path) const;

  const EmbeddedAssets& tables_;
};

// The store over the tables compiled into this program.
std::shared_ptr<const WebAssetStore> web_asset_store();

}  // namespace velkor_tarvo::assets
