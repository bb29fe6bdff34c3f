#include "shell/shared_checks.hpp"

#include "support/json.hpp"

namespace velkor_tarvo::shell {

bool has_non_id_char(std::string_view text) {
  for (const char c : text) {
    const bool id =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!id) {
      return true;
    }
  }
  return false;
}

void JsonObjectWriter::member(std::string_view key, std::string_view raw_json) {
  if (!first_) {
    text_ += ',';
  }
  first_ = false;
  text_ += support::json::write_compact(support::json::Value(std::string(key)));
  text_ += ':';
  text_ += raw_json;
}

void serialize_notification_permission_status(JsonObjectWriter& writer, std::string_view key,
                                              NotificationPermission state) {
  std::string_view text = "\"unavailable\"";
  switch (state) {
    case NotificationPermission::not_determined:
      text = "\"not_determined\"";
      break;
    case NotificationPermission::denied:
      text = "\"denied\"";
      break;
    case NotificationPermission::authorized:
      text = "\"authorized\"";
      break;
    case NotificationPermission::unavailable:
      break;
  }
  writer.member(key, text);
}

}  // namespace velkor_tarvo::shell
