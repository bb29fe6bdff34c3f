#include "assets/web_asset_store.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace {

using velkor_tarvo::assets::web_asset_store;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";
const std::vector<std::string> kPages{"/index.html", "/desktop-consent.html", "/native-workspace.html"};

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::string header(const platform::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

TEST(WebAssetStore, HoldsTheThreePagesAndEveryEntryDecompressesToItsServedBytes) {
  const auto store = web_asset_store();
  const auto entries = store->list();
  for (const auto& page : kPages) {
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const auto& e) { return e.first == page; })) << page;
  }
  ASSERT_TRUE(std::ranges::is_sorted(entries, {}, [](const auto& e) { return e.first; }));
  for (const auto& [path, stored] : entries) {
    const auto served = store->get(path);
    ASSERT_TRUE(served) << path;
    // The stored bytes are one brotli stream of exactly what is served.
    std::vector<std::uint8_t> decoded(served->size() + 16);
    std::size_t size = decoded.size();
    ASSERT_EQ(BrotliDecoderDecompress(stored.size(), stored.data(), &size, decoded.data()),
              BROTLI_DECODER_RESULT_SUCCESS)
        << path;
    decoded.resize(size);
    EXPECT_EQ(decoded, *served) << path;
  }
}

TEST(WebAssetStore, EveryScriptsHashIsInEachPagesPolicyAndTheListHasNoOthers) {
  const auto store = web_asset_store();
  std::vector<std::string> expected;
  for (const auto& [path, stored] : store->list()) {
    if (path.ends_with(".js")) {
      const auto bytes = store->get(path);
      ASSERT_TRUE(bytes);
      expected.push_back("'sha256-" + support::base64::encode_standard(support::crypto::sha256(*bytes)) +
                         "'");
    }
  }
  ASSERT_FALSE(expected.empty());
  auto global = store->script_hashes("/no-such-page");
  std::ranges::sort(global);
  std::ranges::sort(expected);
  EXPECT_EQ(global, expected);

  for (const auto& page : kPages) {
    const auto response = platform::respond_to_asset_request(*store, "velkor://localhost" + page, kPolicy);
    ASSERT_EQ(response.status, 200) << page;
    const auto policy = header(response, "Content-Security-Policy");
    const auto script_src = policy.substr(policy.find("script-src"));
    for (const auto& hash : expected) {
      EXPECT_NE(script_src.find(hash), std::string::npos) << page << " lacks " << hash;
    }
  }
}

TEST(WebAssetStore, LookupsAreExactAndCaseSensitive) {
  const auto store = web_asset_store();
  EXPECT_TRUE(store->get("/index.html"));
  for (const std::string_view path : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html/", "/index",
                                      "", "/", "/index.html ", "//index.html"}) {
    EXPECT_FALSE(store->get(path)) << '"' << path << '"';
  }
}

struct Served {
  std::string url;
  std::string entry;
};

TEST(WebAssetStore, RequestsFallBackAsTheAppsOriginServesThem) {
  const auto store = web_asset_store();
  const Served cases[] = {
      {"velkor://localhost/", "/index.html"},
      {"velkor://localhost", "/index.html"},
      {"velkor://localhost/setup", "/index.html"},
      {"velkor://localhost/native-workspace.html#/pelmo-notch", "/native-workspace.html"},
      {"velkor://localhost/native-workspace", "/native-workspace.html"},
      {"velkor://localhost/desktop-consent.html?presentation=3", "/desktop-consent.html"},
      {"velkor://localhost/INDEX.HTML", "/index.html"},
  };
  for (const auto& [url, entry] : cases) {
    const auto response = platform::respond_to_asset_request(*store, url, kPolicy);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.path, entry) << url;
    EXPECT_EQ(header(response, "Content-Type"), "text/html") << url;
    EXPECT_EQ(text_of(response.body), text_of(*store->get(entry))) << url;
  }
}

TEST(WebAssetStore, PagesReferenceOnlyEntriesThatExist) {
  const auto store = web_asset_store();
  const std::regex reference(R"re((?:src|href)="\.?(/[^"]+)")re");
  for (const auto& page : kPages) {
    const auto html = text_of(*store->get(page));
    std::size_t found = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator();
         ++it) {
      ++found;
      EXPECT_TRUE(store->get((*it)[1].str())) << page << " names " << (*it)[1].str();
    }
    EXPECT_GT(found, 0u) << page << " loads no script";
  }
}

}  // namespace
