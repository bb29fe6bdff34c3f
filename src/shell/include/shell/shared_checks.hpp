#pragma once

#include <string>
#include <string_view>

namespace velkor_tarvo::shell {

// True when a byte lies outside 0-9, A-Z, a-z, "_" and "-". The empty text passes: callers check
// length and emptiness themselves.
bool has_non_id_char(std::string_view text);

enum class NotificationPermission { not_determined, denied, authorized, unavailable };

// Writes the OS notification authorization state as JSON strings.
class JsonObjectWriter {
 public:
  JsonObjectWriter() : text_("{") {}
  // Appends ,"key": with the comma only after the first member; the value is raw JSON.
  void member(std::string_view key, std::string_view raw_json);
  std::string finish() const { return text_ + "}"; }

 private:
  std::string text_;
  bool first_ = true;
};

void serialize_notification_permission_status(JsonObjectWriter& writer, std::string_view key,
                                              NotificationPermission state);

}  // namespace velkor_tarvo::shell
