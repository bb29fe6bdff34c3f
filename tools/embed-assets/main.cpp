// velkor-embed-assets <dist folder> <output.cpp>: brotli-compresses every file of the built pages
// and writes the C++ tables of the app's asset store: entries, a perfect-hash layout, and the
// script hashes the pages' content security policy needs. The output is only rewritten when it
// changes, so an unchanged page build recompiles nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_hash.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace fs = std::filesystem;
using velkor_tarvo::assets::displace;
using velkor_tarvo::assets::hash_path;

namespace {

struct Entry {
  std::string path;
  std::string served;
  std::string stored;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::string> compress(const std::string& bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view bytes) {
  return "'sha256-" + support::base64::encode_standard(support::crypto::sha256(bytes)) + "'";
}

// Hashes of the inline <script> elements of a page (those without a src attribute).
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  std::string lower = html;
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const auto tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) {
      break;
    }
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) {
      break;
    }
    const std::string_view tag(lower.data() + at, tag_end - at);
    if (tag.find(" src=") == std::string_view::npos && tag.find("\tsrc=") == std::string_view::npos &&
        tag.find("\nsrc=") == std::string_view::npos) {
      hashes.push_back(script_hash(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    }
    at = close;
  }
  return hashes;
}

struct Layout {
  std::uint64_t key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::uint32_t> slots;
};

// Hash and displace: buckets of about five paths each get the first displacement pair that puts
// all their paths in free slots; a key that leaves a bucket without one is replaced.
std::optional<Layout> lay_out(const std::vector<Entry>& entries) {
  const auto n = static_cast<std::uint32_t>(entries.size());
  if (n == 0) {
    return Layout{};
  }
  const std::uint32_t bucket_count = (n + 4) / 5;
  for (std::uint64_t key = 1; key < 10000; ++key) {
    std::vector<velkor_tarvo::assets::PathHashes> hashes;
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes.push_back(hash_path(key, entries[i].path));
      buckets[hashes.back().bucket % bucket_count].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    for (std::uint32_t b = 0; b < bucket_count; ++b) {
      order[b] = b;
    }
    std::ranges::stable_sort(order, [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

    Layout layout{key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(bucket_count),
                  std::vector<std::uint32_t>(n, UINT32_MAX)};
    bool placed_all = true;
    for (const auto bucket : order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> taken;
          bool fits = true;
          for (const auto index : buckets[bucket]) {
            const auto slot = displace(hashes[index], d1, d2, n);
            if (layout.slots[slot] != UINT32_MAX || std::ranges::find(taken, slot) != taken.end()) {
              fits = false;
              break;
            }
            taken.push_back(slot);
          }
          if (fits) {
            for (std::size_t k = 0; k < taken.size(); ++k) {
              layout.slots[taken[k]] = buckets[bucket][k];
            }
            layout.displacements[bucket] = {d1, d2};
            placed = true;
          }
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      return layout;
    }
  }
  return std::nullopt;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Entry>& entries, const Layout& layout,
                     const std::vector<std::string>& script_hashes,
                     const std::map<std::string, std::vector<std::string>>& pages) {
  std::ostringstream out;
  out << "// Generated by velkor-embed-assets from the built pages. Do not edit.\n"
      << "#include \"assets/embedded.hpp\"\n\n"
      << "namespace velkor_tarvo::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "constexpr std::uint8_t kData" << i << "[] = {";
    const auto& stored = entries[i].stored;
    for (std::size_t k = 0; k < stored.size(); ++k) {
      out << (k % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<unsigned char>(stored[k]))
          << ',';
    }
    out << "\n};\n";
  }
  out << "\nconstexpr EmbeddedEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string(entries[i].path) << ", kData" << i << ", " << entries[i].served.size()
        << "},\n";
  }
  out << "};\n\nconstexpr Displacement kDisplacements[] = {\n";
  for (const auto& [d1, d2] : layout.displacements) {
    out << "    {" << d1 << ", " << d2 << "},\n";
  }
  out << "};\n\nconstexpr std::uint32_t kSlots[] = {";
  for (const auto slot : layout.slots) {
    out << slot << ", ";
  }
  out << "};\n\n";
  // C++ has no empty arrays: an empty list is an empty span.
  const auto hash_list = [&](const std::string& name, const std::vector<std::string>& hashes) {
    if (hashes.empty()) {
      out << "constexpr std::span<const std::string_view> " << name << "{};\n";
      return;
    }
    out << "constexpr std::string_view " << name << "[] = {\n";
    for (const auto& hash : hashes) {
      out << "    " << cpp_string(hash) << ",\n";
    }
    out << "};\n";
  };
  hash_list("kScriptHashes", script_hashes);
  std::size_t page_index = 0;
  for (const auto& [page, hashes] : pages) {
    hash_list("kPage" + std::to_string(page_index++), hashes);
  }
  if (pages.empty()) {
    out << "constexpr std::span<const PageScriptHashes> kPages{};\n";
  } else {
    out << "\nconstexpr PageScriptHashes kPages[] = {\n";
    page_index = 0;
    for (const auto& [page, hashes] : pages) {
      out << "    {" << cpp_string(page) << ", kPage" << page_index++ << "},\n";
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\n"
      << "const EmbeddedAssets& embedded_assets() {\n"
      << "  static constexpr EmbeddedAssets kAssets{kEntries, " << layout.key
      << "ULL, kDisplacements, kSlots,\n"
      << "                                          kScriptHashes, kPages};\n"
      << "  return kAssets;\n}\n\n}  // namespace velkor_tarvo::assets\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velkor-embed-assets <dist folder> <output.cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];

  std::vector<Entry> entries;
  std::error_code error;
  for (const auto& item : fs::recursive_directory_iterator(dist, error)) {
    if (!item.is_regular_file()) {
      continue;
    }
    auto bytes = read_file(item.path());
    if (!bytes) {
      std::cerr << "velkor-embed-assets: cannot read " << item.path() << '\n';
      return 1;
    }
    const std::string path = "/" + item.path().lexically_relative(dist).generic_string();
    const bool text = !path.ends_with(".woff2") && !path.ends_with(".png");
    auto stored = compress(*bytes, text);
    if (!stored) {
      std::cerr << "velkor-embed-assets: cannot compress " << path << '\n';
      return 1;
    }
    entries.push_back(Entry{path, std::move(*bytes), std::move(*stored)});
  }
  if (error || entries.empty()) {
    std::cerr << "velkor-embed-assets: no built pages in " << dist << '\n';
    return 1;
  }
  std::ranges::sort(entries, {}, &Entry::path);

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> pages;
  for (const auto& entry : entries) {
    if (entry.path.ends_with(".js")) {
      script_hashes.push_back(script_hash(entry.served));
    } else if (entry.path.ends_with(".html")) {
      pages[entry.path] = inline_script_hashes(entry.served);
    }
  }

  auto layout = lay_out(entries);
  if (!layout) {
    std::cerr << "velkor-embed-assets: no perfect-hash layout found\n";
    return 1;
  }
  const std::string text = generate(entries, *layout, script_hashes, pages);
  if (read_file(output) == text) {
    return 0;
  }
  fs::create_directories(output.parent_path(), error);
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "velkor-embed-assets: cannot write " << temporary << '\n';
      return 1;
    }
  }
  fs::rename(temporary, output, error);
  if (error) {
    std::cerr << "velkor-embed-assets: cannot write " << output << ": " << error.message() << '\n';
    return 1;
  }
  return 0;
}
