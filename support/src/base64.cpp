#include "support/base64.hpp"

#include <array>

namespace support::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table)
    v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

std::string describe(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F)
    return std::string("'") + c + "'";
  constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

std::string at(std::size_t i) {
  return " at offset " + std::to_string(i);
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, Padding padding) {
  const char* table = alphabet == Alphabet::standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    out.push_back(table[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    if (padding == Padding::padded)
      out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    out.push_back(table[v >> 18]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    if (padding == Padding::padded)
      out.push_back('=');
  }
  return out;
}

std::expected<Bytes, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  const auto& table = alphabet == Alphabet::standard ? kStandardTable : kUrlSafeTable;
  const char* name = alphabet == Alphabet::standard ? "base64" : "base64url";

  // Split off the padding first so every other character must be a symbol of the alphabet.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=')
    --symbols;
  const std::size_t pad = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    if (table[static_cast<unsigned char>(text[i])] < 0) {
      if (text[i] == '=')
        return std::unexpected(std::string("padding inside ") + name + " text" + at(i));
      return std::unexpected("invalid " + std::string(name) + " character " + describe(text[i]) + at(i));
    }
  }

  const std::size_t tail = symbols % 4;
  if (tail == 1) {
    return std::unexpected(std::string("invalid ") + name + " length: " + std::to_string(symbols) +
                           " symbols leave a single symbol in the last group");
  }
  if (padding == Padding::padded) {
    const std::size_t want = tail == 0 ? 0 : 4 - tail;
    if (pad != want) {
      return std::unexpected(std::string("wrong ") + name + " padding: expected " + std::to_string(want) +
                             " '=' but found " + std::to_string(pad));
    }
  } else if (pad != 0) {
    return std::unexpected(std::string("padding is not allowed in unpadded ") + name);
  }

  Bytes out;
  out.reserve(symbols / 4 * 3 + 2);
  auto sym = [&](std::size_t i) { return std::uint32_t(table[static_cast<unsigned char>(text[i])]); };
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12) | (sym(i + 2) << 6) | sym(i + 3);
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
  }
  if (tail == 2) {
    std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12);
    if (v & 0xFFFF) {
      return std::unexpected(std::string("non-canonical ") + name + ": unused bits set in the last symbol" +
                             at(i + 1));
    }
    out.push_back(std::uint8_t(v >> 16));
  } else if (tail == 3) {
    std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12) | (sym(i + 2) << 6);
    if (v & 0xFF) {
      return std::unexpected(std::string("non-canonical ") + name + ": unused bits set in the last symbol" +
                             at(i + 2));
    }
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
  }
  return out;
}

}  // namespace support::base64
