#include "native/delivery.hpp"

#include <algorithm>

#include "native/texts.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::native {
namespace {

using services::sentence;

constexpr std::size_t kMaxFileNameBytes = 255;

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden(char32_t c) {
  return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::expected<support::files::StagedFile, std::error_code> stage_delivery(
    const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) {
  // The umask decides the final mode, as for any file the user saves.
  return support::files::stage_file(destination, std::string(kSaveTempPrefix) + support::uuid::v4(), bytes,
                                    0666);
}

Answer<void> commit(support::files::StagedFile& staged, const std::filesystem::path& destination) {
  std::error_code folder_flush;
  if (auto renamed = staged.commit(folder_flush); !renamed) {
    support::log::get("velkor_tarvo::native")->warn("save: rename failed: {}", renamed.error().message());
    return sentence(kDeliveryNotSaved);
  }
  if (folder_flush) {
    // The new content is in place; only the rename's durability is in doubt.
    support::log::get("velkor_tarvo::native")
        ->warn("save: folder of {} not flushed: {}", destination.filename().string(), folder_flush.message());
  }
  return {};
}

bool valid_destination(const std::filesystem::path& destination) {
  return destination.is_absolute() && destination.has_filename() && destination.has_parent_path() &&
         destination.filename() != "." && destination.filename() != "..";
}

}  // namespace

Answer<void> validate_delivery(std::string_view name, std::span<const std::uint8_t> bytes) {
  auto scalars = support::unicode::decode_utf8(name);
  const bool name_ok =
      scalars && !scalars->empty() && scalars->size() <= kMaxDeliveryNameChars && name != "." &&
      name != ".." &&
      std::ranges::none_of(*scalars, [](char32_t c) { return is_control(c) || is_forbidden(c); });
  if (!name_ok || bytes.empty() || bytes.size() > kMaxDeliveryBytes) {
    return sentence(kDeliveryRefused);
  }
  return {};
}

std::string default_save_name(std::string_view name) {
  if (name.size() <= kMaxFileNameBytes) {
    return std::string(name);
  }
  const auto dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot < kMaxFileNameBytes) {
    extension = name.substr(dot);
  }
  std::string out(
      utf8_prefix(name.substr(0, name.size() - extension.size()), kMaxFileNameBytes - extension.size()));
  out += extension;
  return out;
}

std::optional<Answer<void>> save_delivery_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     const std::filesystem::path& destination,
                                                     std::span<const std::uint8_t> bytes) {
  // A save that is stale before it starts creates no file at all.
  if (!connection.connection_is_current(generation)) {
    return std::nullopt;
  }
  if (!valid_destination(destination)) {
    return Answer<void>(sentence(kDestinationInvalid));
  }
  auto staged = stage_delivery(destination, bytes);
  if (!staged) {
    support::log::get("velkor_tarvo::native")
        ->warn("save: temporary file not written: {}", staged.error().message());
    return connection.if_current(generation, [] { return Answer<void>(sentence(kDeliveryNotSaved)); });
  }
  // The connection lock only decides: navigations ask it on the main thread, and the rename and the folder
  // flush wait on the destination's disk. A stale generation leaves the staged file uncommitted, and
  // dropping it removes it, outside the lock as well.
  if (!connection.connection_is_current(generation)) {
    return std::nullopt;
  }
  return commit(*staged, destination);
}

}  // namespace velkor_tarvo::native
