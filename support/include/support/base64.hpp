#pragma once

// RFC 4648 Base64 in its standard (section 4) and URL-safe (section 5) alphabets. Decoding is strict:
// it accepts only the exact text that encoding the decoded bytes would give, so a value has one
// textual form (no white space, no stray bits in the last symbol, padding exactly as the form says).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::base64 {

enum class Alphabet { standard, url_safe };
enum class Padding { padded, unpadded };

using Bytes = std::vector<std::uint8_t>;

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, Padding padding);
std::expected<Bytes, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string encode_standard(std::span<const std::uint8_t> bytes) {
  return encode(bytes, Alphabet::standard, Padding::padded);
}
inline std::string encode_standard(std::string_view bytes) {
  return encode_standard(bytes_of(bytes));
}
inline std::string encode_standard_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, Alphabet::standard, Padding::unpadded);
}
inline std::string encode_url(std::span<const std::uint8_t> bytes) {
  return encode(bytes, Alphabet::url_safe, Padding::padded);
}
inline std::string encode_url_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, Alphabet::url_safe, Padding::unpadded);
}
inline std::string encode_url_unpadded(std::string_view bytes) {
  return encode_url_unpadded(bytes_of(bytes));
}

inline std::expected<Bytes, std::string> decode_standard(std::string_view text) {
  return decode(text, Alphabet::standard, Padding::padded);
}
inline std::expected<Bytes, std::string> decode_standard_unpadded(std::string_view text) {
  return decode(text, Alphabet::standard, Padding::unpadded);
}
inline std::expected<Bytes, std::string> decode_url(std::string_view text) {
  return decode(text, Alphabet::url_safe, Padding::padded);
}
inline std::expected<Bytes, std::string> decode_url_unpadded(std::string_view text) {
  return decode(text, Alphabet::url_safe, Padding::unpadded);
}

}  // namespace support::base64
