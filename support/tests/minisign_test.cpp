#include "support/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "temp_dir.hpp"

namespace {

namespace ms = support::minisign;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Keys and signatures made by the real minisign tool in a temporary folder.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<velkor_test::TempDir>("minisign");
    dir_ = temp_->path();
    run("minisign -G -W -p " + (dir_ / "a.pub").string() + " -s " + (dir_ / "a.key").string());
    run("minisign -G -W -p " + (dir_ / "b.pub").string() + " -s " + (dir_ / "b.key").string());
    std::ofstream(dir_ / "message") << "the release bytes\n";
    run("minisign -S -s " + (dir_ / "a.key").string() + " -m " + (dir_ / "message").string() +
        " -t 'release 1.0'");
    run("minisign -S -l -s " + (dir_ / "a.key").string() + " -m " + (dir_ / "message").string() + " -x " +
        (dir_ / "legacy.minisig").string());
  }
  static void TearDownTestSuite() { temp_.reset(); }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
  }

  static ms::PublicKey key(const char* name) {
    auto parsed = ms::parse_public_key(velkor_test::read_file(dir_ / name));
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
  }

  static ms::Signature signature(const char* name) {
    auto parsed = ms::parse_signature(velkor_test::read_file(dir_ / name));
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
  }

  static inline std::unique_ptr<velkor_test::TempDir> temp_;
  static inline fs::path dir_;
};

TEST_F(MinisignTest, GenuineSignaturesInBothFormsVerify) {
  auto message = bytes_of(velkor_test::read_file(dir_ / "message"));
  auto prehashed = signature("message.minisig");
  EXPECT_EQ(prehashed.algorithm, ms::Algorithm::prehashed);
  EXPECT_EQ(prehashed.trusted_comment, "release 1.0");
  EXPECT_TRUE(ms::verify(key("a.pub"), prehashed, message));

  auto legacy = signature("legacy.minisig");
  EXPECT_EQ(legacy.algorithm, ms::Algorithm::legacy);
  EXPECT_TRUE(ms::verify(key("a.pub"), legacy, message));

  ms::Verifier pieces(key("a.pub"), prehashed);
  pieces.update(std::span(message).first(3));
  pieces.update(std::span(message).subspan(3));
  EXPECT_TRUE(pieces.finish());
}

TEST_F(MinisignTest, TamperingIsRefused) {
  auto message = bytes_of(velkor_test::read_file(dir_ / "message"));
  struct Case {
    const char* what;
    std::function<void(ms::PublicKey&, ms::Signature&, std::vector<std::uint8_t>&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"flipped message byte", [](auto&, auto&, auto& m) { m[0] ^= 1; }, "signature verification failed"},
      {"extra message byte", [](auto&, auto&, auto& m) { m.push_back('x'); },
       "signature verification failed"},
      {"edited trusted comment", [](auto&, auto& s, auto&) { s.trusted_comment = "release 9.9"; },
       "comment signature verification failed"},
      {"other key", [](auto& k, auto&, auto&) { k = key("b.pub"); },
       "signature key id does not match the public key"},
      {"other key with the same id", [](auto& k, auto&, auto&) { k.key = key("b.pub").key; },
       "signature verification failed"},
  };
  for (const auto& form : {"message.minisig", "legacy.minisig"}) {
    for (const auto& c : cases) {
      auto k = key("a.pub");
      auto s = signature(form);
      auto m = message;
      c.change(k, s, m);
      auto result = ms::verify(k, s, m);
      ASSERT_FALSE(result) << form << ": " << c.what;
      EXPECT_EQ(result.error(), c.error) << form << ": " << c.what;
    }
  }
}

TEST_F(MinisignTest, MalformedTextIsRefused) {
  std::string sig = velkor_test::read_file(dir_ / "message.minisig");
  EXPECT_FALSE(ms::parse_signature(""));
  EXPECT_FALSE(ms::parse_signature(sig.substr(0, sig.find("trusted comment:"))));
  // As minisign reads it: nothing after the global signature's line is read.
  EXPECT_TRUE(ms::parse_signature(sig + "more\n"));
  // A stray byte inside a base64 line, ASCII or not, spoils the signature or key it is in.
  std::string pub = velkor_test::read_file(dir_ / "a.pub");
  for (const char stray : {'*', '\xad', '\xff'}) {
    std::string broken = sig;
    broken[broken.find('\n') + 5] = stray;
    EXPECT_FALSE(ms::parse_signature(broken)) << int(static_cast<unsigned char>(stray));
    std::string broken_global = sig;
    broken_global[broken_global.rfind("\n", broken_global.size() - 2) + 5] = stray;
    EXPECT_FALSE(ms::parse_signature(broken_global)) << int(static_cast<unsigned char>(stray));
    std::string broken_key = pub;
    broken_key[broken_key.find('\n') + 5] = stray;
    EXPECT_FALSE(ms::parse_public_key(broken_key)) << int(static_cast<unsigned char>(stray));
  }
  EXPECT_FALSE(ms::parse_public_key("not base64"));
  EXPECT_TRUE(ms::parse_public_key(pub.substr(pub.find('\n') + 1))) << "a bare key line is accepted";
}

}  // namespace
