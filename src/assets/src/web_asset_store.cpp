#include "assets/web_asset_store.hpp"

#include <brotli/decode.h>

#include "assets/asset_hash.hpp"

namespace velkor_tarvo::assets {

const EmbeddedEntry* WebAssetStore::find(std::string_view path) const {
  if (tables_.slots.empty() || tables_.displacements.empty()) {
    return nullptr;
  }
  const auto hashes = hash_path(tables_.key, path);
  const auto& pair = tables_.displacements[hashes.bucket % tables_.displacements.size()];
  const auto slot = displace(hashes, pair.d1, pair.d2, static_cast<std::uint32_t>(tables_.slots.size()));
  const auto& entry = tables_.entries[tables_.slots[slot]];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> WebAssetStore::get(std::string_view path) const {
  const EmbeddedEntry* entry = find(path);
  if (!entry) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(entry->served_size);
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &out_size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> WebAssetStore::script_hashes(std::string_view page_path) const {
  std::vector<std::string> out(tables_.script_hashes.begin(), tables_.script_hashes.end());
  for (const auto& page : tables_.pages) {
    if (page.page == page_path) {
      out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
  }
  return out;
}

std::shared_ptr<const WebAssetStore> web_asset_store() {
  static const auto store = std::make_shared<const WebAssetStore>(embedded_assets());
  return store;
}

}  // namespace velkor_tarvo::assets
