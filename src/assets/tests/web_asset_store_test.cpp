#include "assets/web_asset_store.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <span>
#include <string>

#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace {

using velkor_tarvo::assets::web_asset_store;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";
const std::vector<std::string> kPages{"/index.html", "/desktop-consent.html", "/native-workspace.html"};

// The tables the store is built from: every entry's path and stored (compressed) bytes, in table order.
std::span<const velkor_tarvo::assets::EmbeddedEntry> stored_entries() {
  return velkor_tarvo::assets::embedded_assets().entries;
}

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
  const auto entries = stored_entries();
  for (const auto& page : kPages) {
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const auto& e) { return e.path == page; })) << page;
  }
  ASSERT_TRUE(std::ranges::is_sorted(entries, {}, [](const auto& e) { return e.path; }));
  for (const auto& entry : entries) {
    const auto path = entry.path;
    const auto stored = entry.stored;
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
  for (const auto& entry : stored_entries()) {
    const auto path = entry.path;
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

// The built pages as the store holds them: three pages, seven scripts, five styles, the icon, four
// fonts and three licence texts. Bundle names carry an 8-character content tag.
TEST(WebAssetStore, HoldsExactlyThePagesBundlesFontsAndLicences) {
  const char* const kPatterns[] = {
      R"(/index\.html)",
      R"(/desktop-consent\.html)",
      R"(/native-workspace\.html)",
      R"(/assets/setup-[\w-]{8}\.js)",
      R"(/assets/desktopConsent-[\w-]{8}\.js)",
      R"(/assets/focus-[\w-]{8}\.js)",
      R"(/assets/native-workspace-[\w-]{8}\.js)",
      R"(/assets/ReviewModal-[\w-]{8}\.js)",
      R"(/assets/DeepViews-[\w-]{8}\.js)",
      R"(/assets/MenuViews-[\w-]{8}\.js)",
      R"(/assets/focus-[\w-]{8}\.css)",
      R"(/assets/desktopConsent-[\w-]{8}\.css)",
      R"(/assets/native-workspace-[\w-]{8}\.css)",
      R"(/assets/ReviewModal-[\w-]{8}\.css)",
      R"(/assets/DeepViews-[\w-]{8}\.css)",
      R"(/assets/presence-[\w-]{8}\.svg)",
      R"(/assets/inter-latin-[\w-]{8}\.woff2)",
      R"(/assets/inter-latin-ext-[\w-]{8}\.woff2)",
      R"(/assets/inter-tight-latin-[\w-]{8}\.woff2)",
      R"(/assets/inter-tight-latin-ext-[\w-]{8}\.woff2)",
      R"(/licenses/inter-ofl\.txt)",
      R"(/licenses/inter-tight-ofl\.txt)",
      R"(/licenses/pelmo-mit\.txt)",
  };
  const auto store = web_asset_store();
  const auto entries = stored_entries();
  EXPECT_EQ(entries.size(), std::size(kPatterns));
  for (const auto* pattern : kPatterns) {
    const std::regex expression(pattern);
    const auto matches = std::ranges::count_if(
        entries, [&](const auto& entry) { return std::regex_match(std::string(entry.path), expression); });
    EXPECT_EQ(matches, 1) << pattern;
  }
  EXPECT_EQ(store->script_hashes("/index.html").size(), 7u);
}

std::string path_like(const std::string& pattern) {
  const std::regex expression(pattern);
  for (const auto& entry : stored_entries()) {
    if (std::string text(entry.path); std::regex_match(text, expression)) {
      return text;
    }
  }
  return {};
}

// The workspace page loads its main module and style only; the main module names the three
// modules it loads on demand, and no other bundle.
TEST(WebAssetStore, TheWorkspaceLoadsItsThreeModulesOnDemand) {
  const auto store = web_asset_store();
  const auto html = text_of(*store->get("/native-workspace.html"));
  const auto entry = path_like(R"(/assets/native-workspace-[\w-]{8}\.js)");
  const auto style = path_like(R"(/assets/native-workspace-[\w-]{8}\.css)");
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(html.find("\"." + entry + "\""), std::string::npos);
  EXPECT_NE(html.find("\"." + style + "\""), std::string::npos);
  EXPECT_EQ(html.find("modulepreload"), std::string::npos);

  const auto script = text_of(*store->get(entry));
  for (const auto* chunk : {R"(/assets/ReviewModal-[\w-]{8}\.js)", R"(/assets/DeepViews-[\w-]{8}\.js)",
                            R"(/assets/MenuViews-[\w-]{8}\.js)"}) {
    const auto path = path_like(chunk);
    ASSERT_FALSE(path.empty()) << chunk;
    EXPECT_NE(script.find("./" + path.substr(std::string("/assets/").size())), std::string::npos) << path;
  }
  for (const auto* other : {R"(/assets/focus-[\w-]{8}\.js)", R"(/assets/setup-[\w-]{8}\.js)"}) {
    const auto path = path_like(other);
    EXPECT_EQ(script.find(path.substr(std::string("/assets/").size())), std::string::npos) << path;
  }
}

// The setup and consent pages fetch the fonts of their first paint beside their style, so that their
// first layout finds them ready rather than looking up the system's fallback fonts.
TEST(WebAssetStore, TheSetupAndConsentPagesPreloadTheFontsOfTheirFirstPaint) {
  const auto store = web_asset_store();
  for (const auto* page : {"/index.html", "/desktop-consent.html"}) {
    const auto html = text_of(*store->get(page));
    const auto style = html.find("<link rel=\"stylesheet\"");
    ASSERT_NE(style, std::string::npos) << page;
    for (const auto* font :
         {R"(/assets/inter-latin-[\w-]{8}\.woff2)", R"(/assets/inter-tight-latin-[\w-]{8}\.woff2)"}) {
      const auto path = path_like(font);
      ASSERT_FALSE(path.empty()) << font;
      const auto link =
          html.find(R"(<link rel="preload" as="font" type="font/woff2" crossorigin href=".)" + path + "\">");
      EXPECT_LT(link, style) << page << " " << path;
    }
  }
}

}  // namespace
