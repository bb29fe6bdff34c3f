#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velkor_tarvo::assets {

// The tables the build generates from the built pages (see tools/embed-assets).
struct EmbeddedEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // one brotli stream
  std::uint64_t served_size;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedEntry> entries;  // in table (path) order
  std::uint64_t key = 0;                   // the perfect-hash key
  std::span<const Displacement> displacements;
  std::span<const std::uint32_t> slots;             // slot -> entry index
  std::span<const std::string_view> script_hashes;  // one per script asset
  std::span<const PageScriptHashes> pages;          // inline scripts of each page
};

// Defined by the generated source.
const EmbeddedAssets& embedded_assets();

}  // namespace velkor_tarvo::assets
