#include "integer_bases.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace ovro_driver_core {
namespace {

// Bit lengths up to this one may still have kMaxConvertedDigits decimal digits; longer ones have more.
// 3.321928095 is log2(10) rounded down, which keeps the bound on the side of converting.
constexpr std::size_t kMaxConvertedBits = kMaxConvertedDigits * 3'321'928'095ull / 1'000'000'000ull + 1;

std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

}  // namespace

std::optional<std::string> decimal_of_digits(std::string_view digits, int base) {
  digits = without_leading_zeros(digits);
  if (digits.empty()) {
    return "0";
  }
  const std::size_t bits = base == 16 ? 4 : base == 8 ? 3 : 1;
  unsigned top = 0;
  std::from_chars(digits.data(), digits.data() + 1, top, base);
  if ((digits.size() - 1) * bits + static_cast<std::size_t>(std::bit_width(top)) > kMaxConvertedBits) {
    return std::nullopt;
  }
  // Limbs of nine decimal digits, taking as many digits at a time as stay below 2^32.
  constexpr std::uint64_t kLimb = 1'000'000'000;
  const std::size_t step = 32 / bits;
  std::vector<std::uint64_t> limbs;  // least significant first
  for (std::size_t at = 0; at < digits.size(); at += step) {
    const std::string_view chunk = digits.substr(at, step);
    std::uint64_t carry = 0;
    std::from_chars(chunk.data(), chunk.data() + chunk.size(), carry, base);
    const std::uint64_t scale = std::uint64_t{1} << (bits * chunk.size());
    for (std::uint64_t& limb : limbs) {
      const std::uint64_t next = limb * scale + carry;
      limb = next % kLimb;
      carry = next / kLimb;
    }
    for (; carry != 0; carry /= kLimb) {
      limbs.push_back(carry % kLimb);
    }
  }
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    out.append(9 - part.size(), '0');
    out += part;
  }
  if (out.size() > kMaxConvertedDigits) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> hex_of_decimal(std::string_view decimal, bool upper) {
  const bool negative = decimal.starts_with('-');
  const std::string_view digits = without_leading_zeros(decimal.substr(negative ? 1 : 0));
  if (digits.size() > kMaxConvertedDigits) {
    return std::nullopt;
  }
  // 32-bit words from nine decimal digits at a time.
  std::vector<std::uint32_t> words;  // least significant first
  for (std::size_t at = 0; at < digits.size(); at += 9) {
    const std::string_view chunk = digits.substr(at, 9);
    std::uint64_t carry = 0;
    std::from_chars(chunk.data(), chunk.data() + chunk.size(), carry);
    std::uint64_t scale = 1;
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      scale *= 10;
    }
    for (std::uint32_t& word : words) {
      const std::uint64_t next = word * scale + carry;
      word = static_cast<std::uint32_t>(next);
      carry = next >> 32;
    }
    for (; carry != 0; carry >>= 32) {
      words.push_back(static_cast<std::uint32_t>(carry));
    }
  }
  if (words.empty()) {
    return "0";
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, upper ? "%X" : "%x", words.back());
  std::string out = std::string(negative ? "-" : "") + buffer;
  for (std::size_t i = words.size() - 1; i-- > 0;) {
    std::snprintf(buffer, sizeof buffer, upper ? "%08X" : "%08x", words[i]);
    out += buffer;
  }
  return out;
}

std::optional<std::string> integer_digits_of_literal(std::string_view text) {
  const std::size_t exponent_at = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exponent_at);
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view written = text.substr(exponent_at + 1);
    const bool negative = written.starts_with('-');
    written.remove_prefix(written.starts_with('-') || written.starts_with('+') ? 1 : 0);
    // Past a billion the value has far more digits than any integer kept, or none at all.
    for (const char c : written) {
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    exponent = negative ? -exponent : exponent;
  }
  const std::size_t point = mantissa.find('.');
  std::string digits(mantissa.substr(0, point));
  if (point != std::string_view::npos) {
    digits += mantissa.substr(point + 1);
    exponent -= static_cast<std::int64_t>(mantissa.size() - point - 1);
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) {
    return "0";
  }
  if (exponent < 0 || digits.size() + static_cast<std::uint64_t>(exponent) > kMaxConvertedDigits) {
    return std::nullopt;
  }
  digits.append(static_cast<std::size_t>(exponent), '0');
  return digits;
}

}  // namespace ovro_driver_core
