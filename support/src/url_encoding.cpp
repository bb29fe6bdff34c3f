#include <cstring>

#include "support/url.hpp"
#include "url_detail.hpp"

namespace support::url {
namespace detail {

std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& skip) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xbf;
  if (lead < 0x80)
    return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0)
      lower = 0xa0;
    if (lead == 0xed)
      upper = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0)
      lower = 0x90;
    if (lead == 0xf4)
      upper = 0x8f;
  } else {
    skip = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) {
      skip = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < lower || b > upper) {
      skip = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xbf;
  }
  return need + 1;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence(bytes, i, skip);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    out.append("\xef\xbf\xbd");
    i += skip;
    run = i;
  }
  out.append(bytes.data() + run, bytes.size() - run);
  return out;
}

}  // namespace detail

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_percent_byte(std::string& out, unsigned char c) {
  const char buf[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
  out.append(buf, 3);
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
  const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = input.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(input[i]);
    if ((detail::kEncodeTable[c] & bit) == 0) {
      ++i;
      continue;
    }
    out.append(input.data() + run, i - run);
    if (c < 0x80) {
      if (space_as_plus && c == ' ') {
        out.push_back('+');
      } else {
        append_percent_byte(out, c);
      }
      ++i;
    } else {
      std::size_t skip = 0;
      const std::size_t len = detail::utf8_sequence(input, i, skip);
      if (len != 0) {
        for (std::size_t k = 0; k < len; ++k)
          append_percent_byte(out, static_cast<unsigned char>(input[i + k]));
        i += len;
      } else {
        out.append("%EF%BF%BD");
        i += skip;
      }
    }
    run = i;
  }
  out.append(input.data() + run, n - run);
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t run = 0;
  std::size_t i = 0;
  while (true) {
    const void* found = std::memchr(input.data() + i, '%', input.size() - i);
    if (found == nullptr)
      break;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - input.data());
    if (i + 2 < input.size() && detail::hex_value(input[i + 1]) >= 0 &&
        detail::hex_value(input[i + 2]) >= 0) {
      out.append(input.data() + run, i - run);
      out.push_back(
          static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2])));
      i += 3;
      run = i;
    } else {
      ++i;
    }
  }
  out.append(input.data() + run, input.size() - run);
  return out;
}

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  auto decode = [](std::string_view part) {
    std::string plus;
    if (part.find('+') != std::string_view::npos) {
      plus.assign(part);
      for (char& c : plus) {
        if (c == '+')
          c = ' ';
      }
      part = plus;
    }
    return detail::utf8_with_replacement(percent_decode(part));
  };
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos)
      end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(sequence), std::string());
      } else {
        pairs.emplace_back(decode(sequence.substr(0, eq)), decode(sequence.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty())
      out.push_back('&');
    percent_encode_append(out, name, EncodeSet::form_urlencoded, true);
    out.push_back('=');
    percent_encode_append(out, value, EncodeSet::form_urlencoded, true);
  }
  return out;
}

}  // namespace support::url
