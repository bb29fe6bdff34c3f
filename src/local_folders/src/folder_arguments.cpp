#include <array>

#include "local_folders/folder_operations.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 6> kMembers{"folder_id", "path",   "pattern",
                                                   "limit",     "offset", "length"};

bool read_member(Arguments& out, std::size_t index, const Value& value) {
  switch (index) {
    case 0:
    case 1:
      if (!value.is_string()) {
        return false;
      }
      (index == 0 ? out.folder_id : out.path) = value.get<std::string>();
      return true;
    case 2:
      if (value.is_null()) {
        return true;
      }
      if (!value.is_string()) {
        return false;
      }
      out.pattern = value.get<std::string>();
      return true;
    default: {
      if (value.is_null()) {
        return true;
      }
      // Negative, fractional and out-of-range numbers read as other kinds.
      if (!value.is_number_unsigned()) {
        return false;
      }
      auto& slot = index == 3 ? out.limit : index == 4 ? out.offset : out.length;
      slot = value.get<std::uint64_t>();
      return true;
    }
  }
}

}  // namespace

std::optional<Arguments> read_arguments(std::string_view text) {
  auto parsed = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::refuse,
                                            .nested_duplicates = support::json::DuplicateKeys::last_wins});
  if (!parsed) {
    return std::nullopt;
  }
  Arguments out;
  if (parsed->is_array()) {
    if (parsed->size() != kMembers.size() || !(*parsed)[0].is_string() || !(*parsed)[1].is_string()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (!read_member(out, i, (*parsed)[i])) {
        return std::nullopt;
      }
    }
    return out;
  }
  if (!parsed->is_object() || !parsed->contains("folder_id") || !parsed->contains("path")) {
    return std::nullopt;
  }
  for (const auto& [key, value] : parsed->items()) {
    const auto found = std::find(kMembers.begin(), kMembers.end(), key);
    if (found == kMembers.end() ||
        !read_member(out, static_cast<std::size_t>(found - kMembers.begin()), value)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders
