// Update manifest reader: a served body is refused, or reads to a release whose manifest, written
// back and read again, gives the same release. The canonical form is a fixed point (its own
// canonical form after re-adding the signature member), and the manifest rules answer the same for
// both reads; a release that passes them names a package of 1 byte to 256 MiB with a lowercase digest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/release.hpp"

namespace {

using namespace velkor_tarvo::updater;

bool same(const UpdateRecord& a, const UpdateRecord& b) {
  return a.version == b.version && a.download_url == b.download_url && a.signature == b.signature &&
         a.notes == b.notes && support::json::typed_equal(a.raw_manifest, b.raw_manifest);
}

bool lower_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = read_update_manifest(text, kReleaseTarget, "0.1.21");
  if (!record) {
    if (record.error() != UpdateError::network)
      std::abort();
    return 0;
  }
  const auto again =
      read_update_manifest(support::json::write_compact(record->raw_manifest), kReleaseTarget, "0.1.21");
  if (!again || !same(*record, *again))
    std::abort();

  if (const auto canonical = canonical_manifest(record->raw_manifest)) {
    if (canonical->size() > kMaxCanonicalManifest)
      std::abort();
    auto reparsed = support::json::parse(*canonical);
    if (!reparsed)
      std::abort();
    (*reparsed)["manifest_signature"] = "";
    const auto twice = canonical_manifest(*reparsed);
    if (!twice || *twice != *canonical)
      std::abort();
  }

  const auto rules = validate_release_manifest(record->raw_manifest, kReleaseTarget, record->version,
                                               record->download_url, record->signature, "updates.velkor.dev");
  const auto rules_again =
      validate_release_manifest(again->raw_manifest, kReleaseTarget, again->version, again->download_url,
                                again->signature, "updates.velkor.dev");
  if (rules != rules_again)
    std::abort();
  if (rules && (rules->length < 1 || rules->length > kMaxPackageLength || !lower_hex(rules->sha256)))
    std::abort();
  if (!rules && rules.error() != UpdateError::invalid_release)
    std::abort();
  return 0;
}
