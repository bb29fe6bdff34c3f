#pragma once

// A release as the maker publishes it: the package, its manifest signed with the real minisign CLI
// over the canonical form, and the manifest served in another member order and indentation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "minisign_signer.hpp"
#include "support/crypto.hpp"
#include "support/json.hpp"
#include "updater/release.hpp"

namespace velkor_tarvo::testing {

inline constexpr std::string_view kUpdateHost = "updates.velkor.dev";

struct Release {
  std::string version = "0.1.22";
  std::string file_name = "VelkorBot_0.1.22_amd64.AppImage";
  std::string package = std::string(1000, 'p');
  std::string notes = "Correcciones y mejoras.";
  std::string pub_date = "2026-12-01T09:00:00Z";
  std::string source_revision = "0123456789abcdef0123456789abcdef01234567";
  velkor_test::MinisignSigner::Form form = velkor_test::MinisignSigner::Form::prehashed;
  // Changes to the manifest before it is signed, and after (what a tamperer would do).
  std::function<void(support::json::OrderedValue&)> before_signing;
  std::function<void(support::json::OrderedValue&)> after_signing;

  std::string url() const {
    return "https://" + std::string(kUpdateHost) + "/downloads/updates/" + version + "/" +
           std::string(updater::kReleaseTarget) + "/" + file_name;
  }
  std::string package_path() const {
    return "/downloads/updates/" + version + "/" + std::string(updater::kReleaseTarget) + "/" + file_name;
  }
};

struct PublishedRelease {
  std::string manifest;  // as served
  std::string canonical;
  std::string package_signature;
};

inline PublishedRelease publish(const velkor_test::MinisignSigner& signer, const Release& release) {
  using support::json::OrderedValue;
  PublishedRelease out;
  out.package_signature = signer.sign(release.package, release.form);
  OrderedValue entry = OrderedValue::object();
  entry["sha256"] = support::crypto::sha256_hex(release.package);
  entry["signature"] = out.package_signature;
  entry["url"] = release.url();
  entry["length"] = release.package.size();
  // Served in neither the canonical order nor its reverse.
  OrderedValue manifest = OrderedValue::object();
  manifest["platforms"] = OrderedValue::object();
  manifest["platforms"][std::string(updater::kReleaseTarget)] = entry;
  manifest["platforms"]["darwin-aarch64"] = entry;
  manifest["notes"] = release.notes;
  manifest["version"] = release.version;
  manifest["format"] = 1;
  manifest["source_revision"] = release.source_revision;
  manifest["pub_date"] = release.pub_date;
  if (release.before_signing) {
    release.before_signing(manifest);
  }
  out.canonical = support::json::write_compact(support::json::Value::parse(manifest.dump()));
  manifest["manifest_signature"] = signer.sign(out.canonical, release.form);
  if (release.after_signing) {
    release.after_signing(manifest);
  }
  out.manifest = manifest.dump(3);
  return out;
}

}  // namespace velkor_tarvo::testing
