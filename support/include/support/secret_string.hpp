#pragma once

// A secret text (access key, token, credential). The bytes live in a buffer this type owns so that no
// copy is left behind by small-string storage or reallocation; the buffer is wiped before it is freed.
// Printing it, through std::ostream or fmt (and so spdlog), gives "[redacted]".

#include <fmt/format.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace support {

class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text);
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  // Takes the text and wipes the string it came from, spare capacity included.
  explicit SecretString(std::string&& text);
  ~SecretString();

  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  // Copies are deliberate: each one is another place the secret lives.
  SecretString clone() const { return SecretString(reveal()); }

  void assign(std::string_view text);
  void clear() noexcept;

  std::string_view reveal() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Time depends on the lengths only, never on where the contents first differ.
  bool equals(std::string_view other) const noexcept;
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.equals(b.reveal());
  }

  friend std::ostream& operator<<(std::ostream& out, const SecretString& secret);

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Wipes the characters and the spare capacity of an ordinary string that held a secret, then empties it.
void wipe(std::string& text) noexcept;

inline constexpr std::string_view kRedacted = "[redacted]";

}  // namespace support

template <>
struct fmt::formatter<support::SecretString> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const support::SecretString&, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(support::kRedacted, ctx);
  }
};
