#include <gtest/gtest.h>

#include <map>

#include "platform/assets.hpp"

namespace {

using platform::AssetResponse;

class Pages final : public platform::AssetSource {
 public:
  explicit Pages(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    ++lookups;
    auto found = files_.find(std::string(path));
    if (found == files_.end()) {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<std::string> script_hashes(std::string_view page) const override {
    std::vector<std::string> hashes{"'sha256-global='"};
    if (page == "/index.html") {
      hashes.push_back("'sha256-inline='");
    }
    return hashes;
  }
  mutable int lookups = 0;

 private:
  std::map<std::string, std::string> files_;
};

const Pages kSite({
    {"/index.html", "setup"},
    {"/native-workspace.html", "workspace"},
    {"/docs/index.html", "docs"},
    {"/app.js", "code"},
    {"/style.css", "style"},
    {"/icon.svg", "icon"},
    {"/fonts/inter.woff2", "font"},
    {"/licenses/ofl.txt", "licence"},
    {"/blob.bin", "blob"},
});

std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return "<absent>";
}

struct Case {
  std::string url;
  int status;
  std::string path;
  std::string content_type;
  std::string body;
};

TEST(AssetProtocol, ServesByPathWithFallbacksContentTypesAndTheTypeInTheHeaderMap) {
  const Case cases[] = {
      {"velkor://localhost/", 200, "/index.html", "text/html", "setup"},
      {"velkor://localhost", 200, "/index.html", "text/html", "setup"},
      {"velkor://localhost/index.html", 200, "/index.html", "text/html", "setup"},
      {"velkor://localhost/native-workspace.html#/pelmo-notch", 200, "/native-workspace.html", "text/html",
       "workspace"},
      {"velkor://localhost/native-workspace?x=1", 200, "/native-workspace.html", "text/html", "workspace"},
      {"velkor://localhost/docs", 200, "/docs/index.html", "text/html", "docs"},
      {"velkor://localhost/setup", 200, "/index.html", "text/html", "setup"},
      {"velkor://localhost/Index.html", 200, "/index.html", "text/html", "setup"},
      {"velkor://localhost/app.js", 200, "/app.js", "text/javascript", "code"},
      {"velkor://localhost/style.css", 200, "/style.css", "text/css", "style"},
      {"velkor://localhost/icon.svg", 200, "/icon.svg", "image/svg+xml", "icon"},
      {"velkor://localhost/fonts/inter.woff2", 200, "/fonts/inter.woff2", "font/woff2", "font"},
      {"velkor://localhost/licenses/ofl.txt", 200, "/licenses/ofl.txt", "text/plain", "licence"},
      {"velkor://localhost/blob.bin", 200, "/blob.bin", "application/octet-stream", "blob"},
      {"https://localhost/index.html", 404, "", "text/plain", ""},
      {"velkor://localhost.evil/index.html", 404, "", "text/plain", ""},
      {"velkor://other/index.html", 404, "", "text/plain", ""},
  };
  for (const auto& c : cases) {
    const auto response = platform::respond_to_asset_request(kSite, c.url, "default-src 'self'");
    EXPECT_EQ(response.status, c.status) << c.url;
    EXPECT_EQ(response.path, c.path) << c.url;
    EXPECT_EQ(response.content_type, c.content_type) << c.url;
    EXPECT_EQ(header(response, "Content-Type"), c.content_type) << c.url;
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body) << c.url;
  }
}

TEST(AssetProtocol, OnlyPagesCarryThePolicyWithTheirOwnScriptHashes) {
  const auto page = platform::respond_to_asset_request(kSite, "velkor://localhost/index.html",
                                                       "default-src 'self'; script-src 'self'");
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-global=' 'sha256-inline='");
  const auto other = platform::respond_to_asset_request(kSite, "velkor://localhost/native-workspace.html",
                                                        "default-src 'self'; script-src 'self'");
  EXPECT_EQ(header(other, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-global='");
  const auto script = platform::respond_to_asset_request(kSite, "velkor://localhost/app.js",
                                                         "default-src 'self'; script-src 'self'");
  EXPECT_EQ(header(script, "Content-Security-Policy"), "<absent>");
  const auto no_policy = platform::respond_to_asset_request(kSite, "velkor://localhost/index.html", "");
  EXPECT_EQ(header(no_policy, "Content-Security-Policy"), "<absent>");
}

TEST(AssetProtocol, WithoutAnIndexAMissingPageIsNotFound) {
  const Pages bare(std::map<std::string, std::string>{{"/app.js", "code"}});
  const auto response = platform::respond_to_asset_request(bare, "velkor://localhost/setup", "");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(header(response, "Content-Type"), "text/plain");
  // The name, then ".html", then "/index.html", then the index: four lookups and no more.
  EXPECT_EQ(bare.lookups, 4);
}

TEST(AssetProtocol, ScriptHashesJoinTheScriptSourcesOfThePolicy) {
  const std::vector<std::string> hashes{"'sha256-a='", "'sha256-b='"};
  const std::pair<std::string, std::string> cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-a=' 'sha256-b='; style-src 'self'"},
      {"default-src 'self';script-src 'self' ;img-src data:",
       "default-src 'self'; script-src 'self' 'sha256-a=' 'sha256-b='; img-src data:"},
      // Without script-src, scripts follow default-src: its sources are kept.
      {"default-src 'self' data:; img-src data:",
       "default-src 'self' data:; script-src 'self' data: 'sha256-a=' 'sha256-b='; img-src data:"},
      {"SCRIPT-SRC 'self'", "SCRIPT-SRC 'self' 'sha256-a=' 'sha256-b='"},
      // Nothing restricts scripts: adding a directive would.
      {"img-src data:", "img-src data:"},
      {"", ""},
  };
  for (const auto& [policy, expected] : cases) {
    EXPECT_EQ(platform::extend_script_src(policy, hashes), expected) << policy;
  }
  EXPECT_EQ(platform::extend_script_src("script-src 'self'", {}), "script-src 'self'");
}

}  // namespace
