#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_wide_integer.hpp"
#include "support/json_exact.hpp"

namespace support::json {

Value exact_integer(std::string_view decimal) {
  const bool negative = decimal.starts_with('-');
  std::string_view digits = decimal.substr(negative ? 1 : 0);
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  const bool zero = digits == "0";
  if (!negative || zero) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      return Value(value);
    }
  } else {
    const std::string signed_text = "-" + std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec == std::errc() && end == signed_text.data() + signed_text.size()) {
      return Value(value);
    }
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() + 1);
  if (negative) {
    bytes.push_back('-');
  }
  bytes.insert(bytes.end(), digits.begin(), digits.end());
  return Value::binary(std::move(bytes), detail::kWideIntegerSubtype);
}

Value exact_number(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), detail::kNumberTextSubtype);
}

std::optional<std::string_view> number_text(const Value& value) {
  return detail::wide_digits(value, detail::kNumberTextSubtype);
}

std::optional<std::string_view> wide_integer_text(const Value& value) {
  return detail::wide_digits(value);
}

std::optional<double> number_as_double(const Value& value) {
  if (value.is_number()) {
    return value.get<double>();
  }
  if (auto digits = detail::wide_digits(value) ? detail::wide_digits(value) : number_text(value)) {
    return std::strtod(std::string(*digits).c_str(), nullptr);
  }
  return std::nullopt;
}

}  // namespace support::json
