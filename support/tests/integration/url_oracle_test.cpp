// support::url against node's built-in URL on a generated corpus: every address must come out the
// same. Parsing http(s) only gives the same parts as node for http and https and refuses every other
// scheme; parsing any scheme gives the same parts for every scheme. Both refuse where node refuses.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/url.hpp"
#include "temp_dir.hpp"
#include "url_corpus.hpp"
#include "url_path_caret.hpp"

namespace {

namespace fs = std::filesystem;
namespace url = support::url;
using nlohmann::json;

// What differs between node's answer and ours, "" when nothing does.
std::string compare(const json& expected, const url::Url& got) {
  std::string problem;
  const std::pair<const char*, std::string_view> parts[] = {
      {"href", got.href()},         {"protocol", got.protocol()}, {"username", got.username()},
      {"password", got.password()}, {"host", got.host()},         {"hostname", got.hostname()},
      {"port", got.port()},         {"pathname", got.pathname()}, {"search", got.search()},
      {"hash", got.hash()}};
  for (const auto& [name, value] : parts) {
    if (expected.at(name).get<std::string>() != value) {
      problem += std::string(name) + ": node \"" + expected.at(name).get<std::string>() + "\", we \"" +
                 std::string(value) + "\"; ";
    }
  }
  if (expected.at("origin").get<std::string>() != got.origin())
    problem += "origin: node " + expected.at("origin").get<std::string>() + ", we " + got.origin();
  return problem;
}

std::string same_parts(const json& expected, const std::expected<url::Url, url::ParseError>& got) {
  return got ? compare(expected, *got) : "we refuse (" + std::string(url::describe(got.error())) + ")";
}

std::string expect_refusal(const std::expected<url::Url, url::ParseError>& got,
                           std::optional<url::ParseError> error = std::nullopt) {
  if (got)
    return "we give " + std::string(got->href());
  if (error && got.error() != *error)
    return "we refuse with " + std::string(url::describe(got.error()));
  return "";
}

// Node 20's URL departs from the standard in two ways for non-special schemes; the standard's answer
// to both is held by the unit tests and the web-platform-tests vectors.
// - A reference other than a fragment against a base with an opaque path fails ("x" against
//   "mailto:a@b", as "../i" against "sc:sd" in the vectors); node resolves some.
// - A last ".." that empties the path of a non-special URL leaves "/" ("sc://h/.." is "sc://h/",
//   as "about:/../" is "about:/" in the vectors); node sometimes leaves no path.
bool node_departs_from_the_standard(const json& expected, const std::optional<url::Url>& base,
                                    const std::expected<url::Url, url::ParseError>& got) {
  if (!got)
    return base && base->has_opaque_path() && got.error() == url::ParseError::missing_scheme;
  if (got->pathname() != "/" || expected.at("pathname") != "")
    return false;
  std::string without_path(got->href());
  without_path.erase(static_cast<std::size_t>(got->pathname().data() - got->href().data()), 1);
  return without_path == expected.at("href").get<std::string>();
}

TEST(UrlOracle, GeneratedCorpusMatchesNode) {
  const fs::path node = support::process::find_program("node").value_or(fs::path());
  ASSERT_FALSE(node.empty()) << "node is needed as the URL oracle";
  const velkor_test::TempDir dir("url-oracle");
  ASSERT_FALSE(dir.path().empty());

  auto corpus = velkor_test::UrlCorpus(20260101).generate(20000);
  const auto non_special = velkor_test::UrlCorpus(20260103).generate_non_special(6000);
  corpus.insert(corpus.end(), non_special.begin(), non_special.end());
  {
    std::ofstream file(dir.path() / "corpus.jsonl", std::ios::binary);
    for (const auto& c : corpus) {
      file << json::array({c.input, c.base.empty() ? json(nullptr) : json(c.base)}).dump() << '\n';
    }
  }

  support::process::Command command;
  command.program = node;
  command.args = {std::string(VELKOR_SOURCE_DIR) + "/support/tests/integration/url_oracle.mjs",
                  (dir.path() / "corpus.jsonl").string(), (dir.path() / "node.jsonl").string()};
  command.pipe_stdin = false;
  command.stderr_mode = support::process::Stderr::inherit;
  auto child = support::process::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const auto status = child->wait_for(std::chrono::minutes(2));
  ASSERT_TRUE(status.has_value() && status->has_value() && (*status)->success()) << "node failed";

  const url::ParseOptions any{.allow_any_scheme = true};
  std::ifstream answers(dir.path() / "node.jsonl", std::ios::binary);
  std::string line;
  std::size_t index = 0, mismatches = 0, http_ok = 0, other_ok = 0, refused = 0, node_departures = 0,
              node_carets = 0;
  while (std::getline(answers, line) && index < corpus.size()) {
    const auto& c = corpus[index++];
    const json as_node_gives = json::parse(line);
    const json expected = velkor_test::with_path_caret_escaped(as_node_gives);
    node_carets += expected == as_node_gives ? 0 : 1;
    std::optional<url::Url> base;
    if (!c.base.empty()) {
      auto parsed = url::parse(c.base, any);
      EXPECT_TRUE(parsed.has_value()) << c.base;
      if (parsed)
        base = std::move(*parsed);
    }
    const auto http_only = base ? url::parse(c.input, *base) : url::parse(c.input);
    const auto any_scheme = base ? url::parse(c.input, *base, any) : url::parse(c.input, any);

    std::string problem;
    const std::string protocol = expected.value("protocol", "");
    const bool http = protocol == "http:" || protocol == "https:";
    auto check = [&](const char* entry, std::string text) {
      if (!text.empty())
        problem += std::string(entry) + ": " + text + "; ";
    };
    if (expected.contains("failure")) {
      check("http(s) only, node refuses", expect_refusal(http_only));
      check("any scheme, node refuses", expect_refusal(any_scheme));
    } else if (http) {
      check("http(s) only", same_parts(expected, http_only));
      check("any scheme", same_parts(expected, any_scheme));
    } else {
      check(("http(s) only, node gives " + protocol).c_str(),
            expect_refusal(http_only, url::ParseError::unsupported_scheme));
      if (node_departs_from_the_standard(expected, base, any_scheme)) {
        ++node_departures;
        continue;
      } else {
        check("any scheme", same_parts(expected, any_scheme));
      }
    }
    if (!problem.empty()) {
      if (++mismatches <= 30) {
        ADD_FAILURE() << "input " << json(c.input).dump() << " base " << c.base << ": " << problem;
      }
    } else if (any_scheme) {
      ++(http ? http_ok : other_ok);
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(index, corpus.size()) << "node answered fewer lines than the corpus holds";
  std::cout << "node oracle: " << index << " addresses, " << http_ok << " http(s) and " << other_ok
            << " of other schemes parsed alike, " << refused << " refused alike, " << mismatches
            << " mismatches, " << node_departures << " where node departs from the standard, " << node_carets
            << " where node keeps a caret of a path\n";
  EXPECT_EQ(mismatches, 0u);
  // The corpus must exercise every side.
  EXPECT_GT(http_ok, corpus.size() / 2);
  EXPECT_GT(other_ok, non_special.size() / 2);
  EXPECT_GT(refused, corpus.size() / 20);
}

}  // namespace
