#include "updater/release.hpp"

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "support/base64.hpp"

namespace velkor_tarvo {
namespace {

using support::json::OrderedValue;
using testing::Release;
using updater::UpdateError;
using Form = velkor_test::MinisignSigner::Form;

// Read, signature, rules: what a check does with a served manifest before the version order.
std::expected<updater::ExpectedPackage, UpdateError> check(const std::string& body, const std::string& key) {
  auto record = updater::read_update_manifest(body, updater::kReleaseTarget, "0.1.21");
  if (!record) {
    return std::unexpected(record.error());
  }
  if (auto verified = updater::verify_manifest_signature(record->raw_manifest, key); !verified) {
    return std::unexpected(verified.error());
  }
  return updater::validate_release_manifest(record->raw_manifest, updater::kReleaseTarget, record->version,
                                            record->download_url, record->signature, testing::kUpdateHost);
}

class ReleaseRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new velkor_test::MinisignSigner(); }
  static void TearDownTestSuite() { delete signer_; }
  static velkor_test::MinisignSigner* signer_;
};
velkor_test::MinisignSigner* ReleaseRules::signer_ = nullptr;

auto set_entry(std::string key, OrderedValue value) {
  return [key, value](OrderedValue& manifest) {
    manifest["platforms"][std::string(updater::kReleaseTarget)][key] = value;
  };
}

auto set_member(std::string key, OrderedValue value) {
  return [key, value](OrderedValue& manifest) { manifest[key] = value; };
}

TEST_F(ReleaseRules, SignedManifestsAgainstTheRulesAndTheirSignatures) {
  const auto url_with = [](std::string url) { return set_entry("url", url); };
  const std::string base = "https://updates.velkor.dev/downloads/updates/0.1.22/linux-x86_64-appimage/";
  struct Case {
    std::string name;
    std::function<void(Release&)> change;
    std::optional<UpdateError> expected;
  };
  const std::vector<Case> cases = {
      {"prehashed signatures", [](Release&) {}, std::nullopt},
      {"legacy signatures", [](Release& r) { r.form = Form::legacy; }, std::nullopt},
      {"compact served in canonical order",
       [](Release& r) {
         r.after_signing = [](OrderedValue& m) {
           m = OrderedValue::parse(support::json::Value::parse(m.dump()).dump());
         };
       },
       std::nullopt},
      {"notes changed after signing", [](Release& r) { r.after_signing = set_member("notes", "Otra nota"); },
       UpdateError::signature},
      {"length changed after signing", [](Release& r) { r.after_signing = set_entry("length", 999); },
       UpdateError::signature},
      {"an eighth member, signed", [](Release& r) { r.before_signing = set_member("comment", "hola"); },
       UpdateError::invalid_release},
      {"format 1.0, signed", [](Release& r) { r.before_signing = set_member("format", 1.0); },
       UpdateError::invalid_release},
      {"format 2", [](Release& r) { r.before_signing = set_member("format", 2); },
       UpdateError::invalid_release},
      {"notes of exactly 1,000 bytes",
       [](Release& r) {
         r.notes.clear();
         for (int i = 0; i < 500; ++i)
           r.notes += "é";
       },
       std::nullopt},
      {"notes of 1,001 bytes", [](Release& r) { r.notes = std::string(1001, 'n'); },
       UpdateError::invalid_release},
      {"empty notes", [](Release& r) { r.notes.clear(); }, std::nullopt},
      {"pub_date of 41 bytes", [](Release& r) { r.pub_date = std::string(41, '1'); },
       UpdateError::invalid_release},
      {"uppercase digest",
       [](Release& r) {
         r.before_signing = [](OrderedValue& m) {
           auto& digest = m["platforms"][std::string(updater::kReleaseTarget)]["sha256"];
           auto text = digest.get<std::string>();
           for (auto& c : text)
             c = static_cast<char>(std::toupper(c));
           digest = text;
         };
       },
       UpdateError::invalid_release},
      {"uppercase source revision", [](Release& r) { r.source_revision[3] = 'A'; },
       UpdateError::invalid_release},
      {"file name of 160 characters", [](Release& r) { r.file_name = std::string(151, 'v') + ".AppImage"; },
       std::nullopt},
      {"file name of 161 characters", [](Release& r) { r.file_name = std::string(152, 'v') + ".AppImage"; },
       UpdateError::invalid_release},
      {"file name that is the bare extension", [](Release& r) { r.file_name = ".AppImage"; }, std::nullopt},
      {"file name ending in .msi", [](Release& r) { r.file_name = "VelkorBot.msi"; },
       UpdateError::invalid_release},
      {"file name with a blank", [](Release& r) { r.file_name = "Velkor%20Bot.AppImage"; },
       UpdateError::invalid_release},
      {"port 8443",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://updates.velkor.dev:8443/downloads/updates/0.1.22/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"explicit port 443 serialises without it, so the text differs",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://updates.velkor.dev:443/downloads/updates/0.1.22/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"plain http",
       [&](Release& r) {
         r.before_signing = url_with(
             "http://updates.velkor.dev/downloads/updates/0.1.22/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"a query", [&](Release& r) { r.before_signing = url_with(base + "VelkorBot.AppImage?x=1"); },
       UpdateError::invalid_release},
      {"a fragment", [&](Release& r) { r.before_signing = url_with(base + "VelkorBot.AppImage#x"); },
       UpdateError::invalid_release},
      {"a user name",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://me@updates.velkor.dev/downloads/updates/0.1.22/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"another host",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://cdn.velkor.dev/downloads/updates/0.1.22/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"another version's folder",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://updates.velkor.dev/downloads/updates/0.1.20/linux-x86_64-appimage/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"another target's folder",
       [&](Release& r) {
         r.before_signing = url_with(
             "https://updates.velkor.dev/downloads/updates/0.1.22/windows-x86_64-nsis/"
             "VelkorBot.AppImage");
       },
       UpdateError::invalid_release},
      {"length 0", [](Release& r) { r.before_signing = set_entry("length", 0); },
       UpdateError::invalid_release},
      {"length 268,435,457", [](Release& r) { r.before_signing = set_entry("length", 268'435'457); },
       UpdateError::invalid_release},
      {"length 268,435,456", [](Release& r) { r.before_signing = set_entry("length", 268'435'456); },
       std::nullopt},
      {"an entry with a fifth member", [](Release& r) { r.before_signing = set_entry("size", 1); },
       UpdateError::invalid_release},
      {"five platforms",
       [](Release& r) {
         r.before_signing = [](OrderedValue& m) {
           for (auto key : {"darwin-x86_64", "windows-x86_64-nsis", "windows-aarch64"})
             m["platforms"][key] = 1;
         };
       },
       UpdateError::invalid_release},
      {"an unknown platform key",
       [](Release& r) {
         r.before_signing = [](OrderedValue& m) {
           m["platforms"]["windows-aarch64"] = OrderedValue::object();
         };
       },
       UpdateError::invalid_release},
      {"no entry for this target",
       [](Release& r) {
         r.before_signing = [](OrderedValue& m) {
           m["platforms"].erase(std::string(updater::kReleaseTarget));
         };
       },
       UpdateError::network},
      {"a manifest signature that is not Base64",
       [](Release& r) { r.after_signing = set_member("manifest_signature", "not base64!"); },
       UpdateError::signature},
      {"no manifest signature",
       [](Release& r) { r.after_signing = [](OrderedValue& m) { m.erase("manifest_signature"); }; },
       UpdateError::invalid_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release release;
    c.change(release);
    const auto published = testing::publish(*signer_, release);
    const auto result = check(published.manifest, signer_->public_key());
    if (c.expected) {
      EXPECT_EQ(result, std::unexpected(*c.expected));
    } else {
      ASSERT_TRUE(result.has_value()) << updater::error_text(result.error());
    }
  }
}

TEST_F(ReleaseRules, ATextThatRepeatsAKeyIsNeverRead) {
  const auto published = testing::publish(*signer_, Release{});
  auto body = published.manifest;
  body.insert(body.find('{') + 1, "\"version\": \"9.9.9\",");
  EXPECT_EQ(updater::read_update_manifest(body, updater::kReleaseTarget, "0.1.21").error(),
            UpdateError::network);
}

TEST_F(ReleaseRules, KeysTheManifestDoesNotTrust) {
  const auto published = testing::publish(*signer_, Release{});
  velkor_test::MinisignSigner other;
  EXPECT_EQ(check(published.manifest, other.public_key()), std::unexpected(UpdateError::signature));
  // Empty, not Base64, a bare key without its comment line, a key file with a broken key.
  for (const std::string& key : std::vector<std::string>{
           "", "not base64",
           support::base64::encode_standard("RWQ/RDo14n1PapEACFcBw7Vvi7g49pGLF+nEMTrI0IObV3sEp7qhsXY2"),
           support::base64::encode_standard("untrusted comment: x\nshort\n")}) {
    EXPECT_EQ(check(published.manifest, key), std::unexpected(UpdateError::trust_unconfigured)) << key;
    EXPECT_FALSE(updater::is_update_key_valid(key));
  }
  EXPECT_TRUE(updater::is_update_key_valid(signer_->public_key()));
  // minisign writes the key id in the comment without its leading zeros, so one key file in sixteen is
  // shorter than the built-in key's 152 Base64 characters. The comment is untrusted: a key written that
  // way is the same key.
  const auto file = support::base64::decode_standard(signer_->public_key());
  ASSERT_TRUE(file.has_value());
  const std::string text(file->begin(), file->end());
  const auto short_id = support::base64::encode_standard("untrusted comment: minisign public key 9FCE4609\n" +
                                                         text.substr(text.find('\n') + 1));
  EXPECT_LT(short_id.size(), 152u);
  EXPECT_TRUE(updater::is_update_key_valid(short_id));
  EXPECT_TRUE(check(published.manifest, short_id).has_value());
}

TEST_F(ReleaseRules, PackagesAreCheckedBySizeThenDigestThenSignature) {
  Release release;
  const auto published = testing::publish(*signer_, release);
  const updater::ExpectedPackage expected{support::crypto::sha256_hex(release.package),
                                          release.package.size()};
  const auto key = signer_->public_key();
  auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  EXPECT_TRUE(
      updater::verify_update_package(bytes(release.package), expected, published.package_signature, key));
  auto shorter = release.package.substr(1);
  EXPECT_EQ(updater::verify_update_package(bytes(shorter), expected, published.package_signature, key),
            std::unexpected(UpdateError::invalid_release));
  auto changed = release.package;
  changed[500] = 'q';
  EXPECT_EQ(updater::verify_update_package(bytes(changed), expected, published.package_signature, key),
            std::unexpected(UpdateError::invalid_release));
  // Size and digest both hold for a package signed by someone else; only the signature catches it.
  velkor_test::MinisignSigner other;
  EXPECT_EQ(
      updater::verify_update_package(bytes(release.package), expected, other.sign(release.package), key),
      std::unexpected(UpdateError::signature));
  EXPECT_TRUE(updater::verify_update_package(bytes(release.package), expected,
                                             signer_->sign(release.package, Form::legacy), key));
}

TEST(CanonicalManifest, KeysInByteOrderNumbersAndEscapesAsTheSignerWritesThem) {
  auto manifest = support::json::parse(R"({"z": 1, "format": 1.5, "b": {"y": [1.0, 2e100, -0.0], "a": null},
      "notes": "a\"b\\c\u0001\n\t/é", "manifest_signature": "x", "A": true})");
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(
      updater::canonical_manifest(*manifest).value(),
      R"({"A":true,"b":{"a":null,"y":[1.0,2e100,-0.0]},"format":1.5,"notes":"a\"b\\c\u0001\n\t/é","z":1})");
  // Numbers in their shortest round-trip form, whatever the served spelling.
  EXPECT_EQ(updater::canonical_manifest(
                *support::json::parse(R"({"manifest_signature":"x","n":[20E+99,0.50,1e0]})"))
                .value(),
            R"({"n":[2e100,0.5,1.0]})");
  EXPECT_EQ(updater::canonical_manifest(*support::json::parse(R"({"n":1})")),
            std::unexpected(UpdateError::invalid_release));
  EXPECT_EQ(updater::canonical_manifest(*support::json::parse(R"({"manifest_signature":5})")),
            std::unexpected(UpdateError::invalid_release));
  auto big = support::json::Value::object();
  big["manifest_signature"] = "x";
  big["notes"] = std::string(16'384 - 12, 'n');  // {"notes":"..."} is exactly 16,384 bytes
  EXPECT_EQ(updater::canonical_manifest(big)->size(), 16'384u);
  big["notes"] = std::string(16'384 - 11, 'n');
  EXPECT_EQ(updater::canonical_manifest(big), std::unexpected(UpdateError::invalid_release));
}

TEST(VersionOrder, SemVerWithBuildMetadataLast) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"0.1.21", "0.1.21", false},
           {"0.1.21", "0.1.22", true},
           {"0.1.21", "0.1.22-beta.1", true},
           {"0.1.22", "0.1.22-beta.1", false},
           {"0.1.21", "v0.1.22", false},
           {"0.1.21", "0.1.022", false},
           {"0.1.21", "0.2", false},
           {"0.1.22-beta.2", "0.1.22-beta.10", true},
           {"0.1.22-beta.10", "0.1.22-beta.2", false},
           {"0.1.22-1", "0.1.22-alpha", true},
           {"0.1.22-alpha", "0.1.22-alpha.1", true},
           {"0.1.22-rc.1", "0.1.22", true},
           {"0.1.22", "0.1.22+build.2", true},
           {"0.1.22+build.2", "0.1.22+build.10", true},
           {"0.1.22+build.2", "0.1.22+build", false},
           {"0.1.22+1", "0.1.22+a", true},
           {"0.1.22+b", "0.1.22+a", false},
           {"0.1.21", "1.0.0", true},
           {"9.9.9", "10.0.0", true},
           {"0.1.21", "18446744073709551616.0.0", true},
           {"0.1.21", "0.1.22-", false},
           {"0.1.21", "0.1.22+", false},
           {"0.1.21", "0.1.22-01", false},
       }) {
    EXPECT_EQ(updater::is_newer_version(c.current, c.candidate), c.newer)
        << c.current << " → " << c.candidate;
  }
}

}  // namespace
}  // namespace velkor_tarvo
