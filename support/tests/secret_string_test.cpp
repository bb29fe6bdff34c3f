#include "support/secret_string.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

using support::SecretString;

const std::string kSecrets[] = {
    "",
    "k",
    "short-token",
    std::string("nul\0inside", 10),
    std::string(15, 'x'),  // fits a small-string buffer
    std::string(16, 'y'),
    std::string(5000, 'z'),
};

TEST(SecretString, RevealGivesBackExactBytes) {
  for (const auto& secret : kSecrets) {
    SCOPED_TRACE(secret.size());
    SecretString s(secret);
    EXPECT_EQ(s.reveal(), secret);
    EXPECT_EQ(s.size(), secret.size());
    EXPECT_EQ(s.empty(), secret.empty());
  }
}

TEST(SecretString, EveryPrintPathIsRedacted) {
  for (const auto& secret : kSecrets) {
    SCOPED_TRACE(secret.size());
    SecretString s(secret);

    std::ostringstream stream;
    stream << s;
    EXPECT_EQ(stream.str(), "[redacted]");

    EXPECT_EQ(fmt::format("{}", s), "[redacted]");
    EXPECT_EQ(fmt::format("key={:>12}.", s), "key=  [redacted].");

    std::ostringstream log_out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_out);
    sink->set_pattern("%v");
    spdlog::logger logger("secret-test", sink);
    logger.info("access {}", s);
    logger.flush();
    EXPECT_EQ(log_out.str(), "access [redacted]\n");
    if (secret.size() > 3) {
      EXPECT_EQ(log_out.str().find(secret), std::string::npos);
    }
  }
}

TEST(SecretString, MoveTransfersAndEmptiesTheSource) {
  SecretString a(std::string(100, 'a'));
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(a.reveal(), "");
  EXPECT_EQ(b.reveal(), std::string(100, 'a'));

  SecretString c("old value");
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.reveal(), std::string(100, 'a'));

  SecretString& alias = c;
  c = std::move(alias);
  EXPECT_EQ(c.reveal(), std::string(100, 'a'));
}

TEST(SecretString, CloneAndAssignOwnTheirBytes) {
  SecretString original("token-1");
  SecretString copy = original.clone();
  EXPECT_EQ(copy, original);
  EXPECT_NE(copy.reveal().data(), original.reveal().data());

  original.assign("token-2-longer");
  EXPECT_EQ(original.reveal(), "token-2-longer");
  EXPECT_EQ(copy.reveal(), "token-1");

  original.assign(original.reveal().substr(0, 5));
  EXPECT_EQ(original.reveal(), "token");

  original.clear();
  EXPECT_TRUE(original.empty());
  EXPECT_EQ(copy.reveal(), "token-1");
}

TEST(SecretString, ConstructionFromStringWipesTheSource) {
  std::string source(200, 's');
  const char* buffer = source.data();
  const std::size_t capacity = source.capacity();
  SecretString s(std::move(source));
  EXPECT_EQ(s.reveal(), std::string(200, 's'));
  // The string keeps its own buffer after the wipe; none of its bytes may still hold the secret.
  ASSERT_EQ(source.data(), buffer);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(std::string_view(buffer, capacity).find('s'), std::string_view::npos);
}

TEST(SecretString, Equality) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"same", "same", true},
      {"same", "sane", false},
      {"same", "sam", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string(1000, 'q'), std::string(1000, 'q'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(SecretString(c.a) == SecretString(c.b), c.equal);
    EXPECT_EQ(SecretString(c.b) == SecretString(c.a), c.equal);
    EXPECT_EQ(SecretString(c.a).equals(c.b), c.equal);
  }
}

TEST(Wipe, ClearsStringsOfEverySize) {
  for (const auto& secret : kSecrets) {
    SCOPED_TRACE(secret.size());
    std::string copy = secret;
    copy.reserve(copy.size() + 40);  // spare capacity that once held more of the secret
    copy.append(40, '#');
    copy.resize(secret.size());
    const char* buffer = copy.data();
    const std::size_t capacity = copy.capacity();
    support::wipe(copy);
    EXPECT_TRUE(copy.empty());
    ASSERT_EQ(copy.data(), buffer);
    // Every byte the string owns, the small-string buffer included, is zero afterwards.
    EXPECT_EQ(std::string_view(buffer, capacity).find_first_not_of('\0'), std::string_view::npos);
  }
}

}  // namespace
