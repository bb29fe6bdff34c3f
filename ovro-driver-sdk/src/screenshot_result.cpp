#include <new>

#include "ovro_driver_sdk/screenshot.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

bool is_png_item(const Value& item) {
  if (!item.is_object()) {
    return false;
  }
  auto type = item.find("type");
  auto mime_type = item.find("mimeType");
  return type != item.end() && *type == "image" && mime_type != item.end() && mime_type->is_string() &&
         mime_type->get_ref<const std::string&>() == "image/png";
}

// Re-encodes one item in place; false when any step fails.
bool reencode(Value& item) {
  auto data = item.find("data");
  if (data == item.end() || !data->is_string()) {
    return false;
  }
  std::string& text = data->get_ref<std::string&>();
  std::optional<std::vector<std::uint8_t>> jpeg;
  {
    // The PNG bytes go as soon as the JPEG exists, before the next item is read.
    auto png = support::base64::decode_standard(text);
    if (!png) {
      return false;
    }
    auto encoded = png_to_jpeg(*png);
    if (!encoded) {
      return false;
    }
    jpeg = std::move(*encoded);
  }
  text = support::base64::encode_standard(*jpeg);
  item["mimeType"] = "image/jpeg";
  return true;
}

}  // namespace

std::optional<std::string> screenshot_tool_result(std::string_view result) {
  try {
    support::json::ParseOptions options;
    // The text is the compact form the conversion wrote, where a key appears once; a repeated key
    // keeps its last value, as that conversion reads it.
    options.duplicates = support::json::DuplicateKeys::last_wins;
    auto value = support::json::parse(result, options);
    if (!value) {
      return std::nullopt;
    }
    bool reencoded = false;
    if (value->is_object()) {
      auto content = value->find("content");
      if (content != value->end() && content->is_array()) {
        for (Value& item : *content) {
          if (!is_png_item(item)) {
            continue;
          }
          if (!reencode(item)) {
            return std::nullopt;
          }
          reencoded = true;
        }
      }
      auto structured = value->find("structuredContent");
      if (reencoded && structured != value->end() && structured->is_object()) {
        auto mime_type = structured->find("screenshot_mime_type");
        if (mime_type != structured->end()) {
          *mime_type = "image/jpeg";
        }
      }
    }
    std::string out;
    out.reserve(std::max<std::size_t>(128, result.size()));
    support::json::append_compact(out, *value);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace ovro_driver_sdk
