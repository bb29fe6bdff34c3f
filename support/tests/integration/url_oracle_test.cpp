// support::url against node's built-in URL on a generated corpus: every address must come out the
// same (same parts for http and https, refused where node refuses or gives another scheme).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/url.hpp"
#include "url_corpus.hpp"

namespace {

namespace fs = std::filesystem;
namespace url = support::url;
using nlohmann::json;

fs::path find_node() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/usr/local/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / "node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "url-oracle-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty())
      fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(UrlOracle, GeneratedCorpusMatchesNode) {
  const fs::path node = find_node();
  ASSERT_FALSE(node.empty()) << "node is needed as the URL oracle";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  const auto corpus = velkor_test::UrlCorpus(20260101).generate(20000);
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

  std::ifstream answers(dir.path() / "node.jsonl", std::ios::binary);
  std::string line;
  std::size_t index = 0, mismatches = 0, http_ok = 0, refused = 0;
  while (std::getline(answers, line) && index < corpus.size()) {
    const auto& c = corpus[index++];
    const json expected = json::parse(line);
    const auto got = c.base.empty() ? url::parse(c.input) : [&] {
      const auto base = url::parse(c.base);
      EXPECT_TRUE(base.has_value()) << c.base;
      return url::parse(c.input, *base);
    }();
    std::string problem;
    if (expected.contains("failure")) {
      if (got)
        problem = "node refuses, we give " + std::string(got->href());
    } else if (expected.contains("other")) {
      if (got || got.error() != url::ParseError::unsupported_scheme) {
        problem = "node gives scheme " + expected.at("other").get<std::string>() + ", we do not refuse it";
      }
    } else if (!got) {
      problem = "we refuse (" + std::string(url::describe(got.error())) + "), node gives " +
                expected.at("href").get<std::string>();
    } else {
      const std::pair<const char*, std::string_view> parts[] = {
          {"href", got->href()},         {"username", got->username()}, {"password", got->password()},
          {"host", got->host()},         {"hostname", got->hostname()}, {"port", got->port()},
          {"pathname", got->pathname()}, {"search", got->search()},     {"hash", got->hash()}};
      for (const auto& [name, value] : parts) {
        if (expected.at(name).get<std::string>() != value) {
          problem += std::string(name) + ": node \"" + expected.at(name).get<std::string>() + "\", we \"" +
                     std::string(value) + "\"; ";
        }
      }
      if (expected.at("origin").get<std::string>() != got->origin())
        problem += "origin differs";
    }
    if (!problem.empty()) {
      if (++mismatches <= 30)
        ADD_FAILURE() << "input " << json(c.input).dump() << " base " << c.base << ": " << problem;
    } else if (got) {
      ++http_ok;
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(index, corpus.size()) << "node answered fewer lines than the corpus holds";
  std::cout << "node oracle: " << index << " addresses, " << http_ok << " parsed alike, " << refused
            << " refused alike, " << mismatches << " mismatches\n";
  EXPECT_EQ(mismatches, 0u);
  // The corpus must exercise both sides.
  EXPECT_GT(http_ok, corpus.size() / 2);
  EXPECT_GT(refused, corpus.size() / 20);
}

}  // namespace
