#include "updater/release.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/minisign.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::updater {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 4> kKnownTargets = {"darwin-x86_64", "darwin-aarch64",
                                                           "windows-x86_64-nsis", "linux-x86_64-appimage"};
constexpr std::size_t kMaxNotes = 1'000;
constexpr std::size_t kMaxPubDate = 40;
constexpr std::size_t kMaxFileName = 160;

std::optional<std::string> decode_text(std::string_view base64) {
  auto bytes =
      support::base64::decode(base64, support::base64::Alphabet::standard, support::base64::Padding::padded);
  if (!bytes) {
    return std::nullopt;
  }
  std::string text(bytes->begin(), bytes->end());
  if (!support::unicode::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<support::minisign::PublicKey> decode_key(std::string_view key) {
  auto text = decode_text(key);
  // A key file, not a bare key: the comment line comes first.
  if (!text || !text->starts_with("untrusted comment:")) {
    return std::nullopt;
  }
  auto parsed = support::minisign::parse_public_key(*text);
  return parsed ? std::optional(*parsed) : std::nullopt;
}

const Value* member(const Value& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Value& object, std::string_view name) {
  const auto* value = member(object, name);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string_view extension_for(std::string_view target) {
  if (target == "windows-x86_64-nsis") {
    return ".exe";
  }
  if (target.starts_with("darwin-")) {
    return ".app.tar.gz";
  }
  return ".AppImage";
}

bool package_address_holds(const support::url::Url& address, std::string_view target,
                           std::string_view version, std::string_view manifest_host) {
  const std::string prefix = "/downloads/updates/" + std::string(version) + "/" + std::string(target) + "/";
  const auto path = address.pathname();
  if (!path.starts_with(prefix)) {
    return false;
  }
  const auto file_name = path.substr(prefix.size());
  const auto extension = extension_for(target);
  auto manifest = support::url::parse(release_manifest_address(manifest_host));
  return address.scheme() == support::url::Scheme::https && manifest && !manifest->hostname().empty() &&
         address.hostname() == manifest->hostname() && address.effective_port() == 443 &&
         address.username().empty() && address.password().empty() && !address.has_query() &&
         file_name.size() >= extension.size() && file_name.size() <= kMaxFileName &&
         !address.has_fragment() && file_name.ends_with(extension) && !file_name.empty() &&
         is_release_file_name(file_name);
}

// SemVer 2.0: core numbers, then pre-release and build identifiers.
struct SemVer {
  std::array<std::string_view, 3> core;
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = split_dots(text.substr(plus + 1));
    text = text.substr(0, plus);
    if (!std::ranges::all_of(version.build, is_identifier)) {
      return std::nullopt;
    }
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = split_dots(text.substr(dash + 1));
    text = text.substr(0, dash);
    for (auto id : version.pre) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
        return std::nullopt;
      }
    }
  }
  const auto core = split_dots(text);
  if (core.size() != 3) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!is_digits(core[i]) || (core[i].size() > 1 && core[i][0] == '0')) {
      return std::nullopt;
    }
    version.core[i] = core[i];
  }
  return version;
}

int compare_numbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view n) {
    const auto first = n.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : n.substr(first);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Numeric identifiers by value and before alphanumeric ones, others in ASCII order, a longer list
// above its own prefix.
int compare_identifiers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool a_number = is_digits(a[i]);
    const bool b_number = is_digits(b[i]);
    int order = 0;
    if (a_number && b_number) {
      order = compare_numbers(a[i], b[i]);
    } else if (a_number != b_number) {
      order = a_number ? -1 : 1;
    } else {
      const int raw = a[i].compare(b[i]);
      order = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }
    if (order != 0) {
      return order;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (const int order = compare_numbers(a.core[i], b.core[i]); order != 0) {
      return order;
    }
  }
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? 1 : -1;
  }
  if (const int order = compare_identifiers(a.pre, b.pre); order != 0) {
    return order;
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace

std::string release_manifest_address(std::string_view host) {
  return "https://" + std::string(host) + std::string(kManifestPath);
}

Verified verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                         std::string_view key) {
  const auto public_key = decode_key(key);
  if (!public_key) {
    return std::unexpected(UpdateError::trust_unconfigured);
  }
  const auto text = decode_text(signature);
  if (!text) {
    return std::unexpected(UpdateError::signature);
  }
  const auto parsed = support::minisign::parse_signature(*text);
  if (!parsed || !support::minisign::verify(*public_key, *parsed, data)) {
    return std::unexpected(UpdateError::signature);
  }
  return {};
}

std::expected<std::string, UpdateError> canonical_manifest(const Value& manifest) {
  if (!manifest.is_object()) {
    return std::unexpected(UpdateError::invalid_release);
  }
  const auto* signature = member(manifest, "manifest_signature");
  if (signature == nullptr || !signature->is_string()) {
    return std::unexpected(UpdateError::invalid_release);
  }
  Value copy = manifest;
  copy.erase("manifest_signature");
  auto text = support::json::write_compact(copy);
  if (text.size() > kMaxCanonicalManifest) {
    return std::unexpected(UpdateError::invalid_release);
  }
  return text;
}

Verified verify_manifest_signature(const Value& manifest, std::string_view key) {
  auto canonical = canonical_manifest(manifest);
  if (!canonical) {
    return std::unexpected(canonical.error());
  }
  return verify_minisign(support::base64::bytes_of(*canonical),
                         manifest["manifest_signature"].get_ref<const std::string&>(), key);
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_known_platform_key(std::string_view key) {
  return std::ranges::find(kKnownTargets, key) != kKnownTargets.end();
}

bool is_release_file_name(std::string_view name) {
  return std::ranges::all_of(name, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::expected<ExpectedPackage, UpdateError> validate_release_manifest(
    const Value& manifest, std::string_view target, std::string_view version,
    const support::url::Url& package_address, std::string_view package_signature,
    std::string_view manifest_host) {
  const auto invalid = std::unexpected(UpdateError::invalid_release);
  if (!manifest.is_object() || manifest.size() != 7) {
    return invalid;
  }
  const auto* format = member(manifest, "format");
  if (format == nullptr || !format->is_number_integer() || *format != 1) {
    return invalid;
  }
  const auto* release_version = string_member(manifest, "version");
  if (release_version == nullptr || *release_version != version) {
    return invalid;
  }
  const auto* revision = string_member(manifest, "source_revision");
  if (revision == nullptr || !is_lower_hex(*revision, 40)) {
    return invalid;
  }
  const auto* notes = string_member(manifest, "notes");
  if (notes == nullptr || notes->size() > kMaxNotes) {
    return invalid;
  }
  const auto* pub_date = string_member(manifest, "pub_date");
  if (pub_date == nullptr || pub_date->size() > kMaxPubDate) {
    return invalid;
  }
  const auto* manifest_signature = string_member(manifest, "manifest_signature");
  if (manifest_signature == nullptr || manifest_signature->size() > kMaxSignatureText) {
    return invalid;
  }
  const auto* platforms = member(manifest, "platforms");
  if (platforms == nullptr || !platforms->is_object() || platforms->empty() || platforms->size() > 4 ||
      !std::ranges::all_of(platforms->items(),
                           [](const auto& item) { return is_known_platform_key(item.key()); })) {
    return invalid;
  }
  const auto* entry = member(*platforms, target);
  if (entry == nullptr || !entry->is_object()) {
    return invalid;
  }
  const auto* url = string_member(*entry, "url");
  if (url == nullptr || entry->size() != 4 || *url != package_address.href()) {
    return invalid;
  }
  const auto* signature = string_member(*entry, "signature");
  if (package_signature.size() > kMaxSignatureText || signature == nullptr ||
      *signature != package_signature) {
    return invalid;
  }
  const auto* length = member(*entry, "length");
  if (length == nullptr || !length->is_number_unsigned() || length->get<std::uint64_t>() < 1 ||
      length->get<std::uint64_t>() > kMaxPackageLength) {
    return invalid;
  }
  const auto* sha256 = string_member(*entry, "sha256");
  if (sha256 == nullptr || !is_lower_hex(*sha256, 64)) {
    return invalid;
  }
  if (!package_address_holds(package_address, target, version, manifest_host)) {
    return invalid;
  }
  return ExpectedPackage{*sha256, length->get<std::uint64_t>()};
}

std::expected<UpdateRecord, UpdateError> read_update_manifest(std::string_view body, std::string_view target,
                                                              std::string current_version) {
  const auto unreadable = std::unexpected(UpdateError::network);
  auto manifest =
      support::json::parse(body, {.duplicates = support::json::DuplicateKeys::refuse, .max_depth = 16});
  if (!manifest || !manifest->is_object()) {
    return unreadable;
  }
  const auto* version = string_member(*manifest, "version");
  const auto* platforms = member(*manifest, "platforms");
  if (version == nullptr || platforms == nullptr || !platforms->is_object()) {
    return unreadable;
  }
  const auto* entry = member(*platforms, target);
  if (entry == nullptr || !entry->is_object()) {
    return unreadable;
  }
  const auto* url = string_member(*entry, "url");
  const auto* signature = string_member(*entry, "signature");
  if (url == nullptr || signature == nullptr) {
    return unreadable;
  }
  auto address = support::url::parse(*url);
  if (!address) {
    return unreadable;
  }
  std::optional<std::string> notes;
  if (const auto* text = string_member(*manifest, "notes")) {
    notes = *text;
  }
  return UpdateRecord{std::move(current_version), *version, std::move(*address), *signature, std::move(notes),
                      std::move(*manifest)};
}

bool is_newer_version(std::string_view current, std::string_view candidate) {
  const auto a = parse_semver(current);
  const auto b = parse_semver(candidate);
  return a && b && compare_semver(*b, *a) > 0;
}

Verified verify_update_package(std::span<const std::uint8_t> package, const ExpectedPackage& expected,
                               std::string_view package_signature, std::string_view key) {
  if (package.size() != expected.length) {
    return std::unexpected(UpdateError::invalid_release);
  }
  if (support::crypto::sha256_hex(package) != expected.sha256) {
    return std::unexpected(UpdateError::invalid_release);
  }
  return verify_minisign(package, package_signature, key);
}

}  // namespace velkor_tarvo::updater
