#include "rego/rego_lexer.hpp"

#include <array>

#include "byte_order_mark.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core::rego {
namespace {

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || is_digit(c);
}

constexpr std::array<std::string_view, 5> kTwoCharPuncts = {":=", "==", "!=", "<=", ">="};
constexpr std::string_view kOneCharPuncts = "{}[](),.;:=<>+-*/%|&";

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(without_byte_order_mark(source)) {}

  std::expected<std::vector<Token>, SyntaxError> run() {
    if (!support::unicode::is_valid_utf8(src_)) {
      return fail("the module is not valid UTF-8");
    }
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      Position at = here();
      if (c == '\n') {
        push(TokenKind::newline, "\n", at);
        advance();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (c == '#') {
        while (pos_ < src_.size() && src_[pos_] != '\n') {
          advance();
        }
      } else if (is_ident_start(c)) {
        std::size_t start = pos_;
        while (pos_ < src_.size() && is_ident_char(src_[pos_])) {
          advance();
        }
        push(TokenKind::ident, std::string(src_.substr(start, pos_ - start)), at);
      } else if (is_digit(c)) {
        if (auto r = number(at); !r) {
          return std::unexpected(r.error());
        }
      } else if (c == '"') {
        if (auto r = quoted(at); !r) {
          return std::unexpected(r.error());
        }
      } else if (c == '`') {
        advance();
        std::size_t start = pos_;
        while (pos_ < src_.size() && src_[pos_] != '`') {
          advance();
        }
        if (pos_ >= src_.size()) {
          return fail("unterminated raw string", at);
        }
        push(TokenKind::string, std::string(src_.substr(start, pos_ - start)), at);
        advance();
      } else if (!punct(at)) {
        return fail("unexpected character", at);
      }
    }
    push(TokenKind::end, "", here());
    return std::move(tokens_);
  }

 private:
  Position here() const { return Position{line_, column_}; }

  void advance() {
    if (src_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(src_[pos_]) & 0xC0) != 0x80) {
      ++column_;
    }
    ++pos_;
  }

  void push(TokenKind kind, std::string text, Position at) {
    tokens_.push_back(Token{kind, std::move(text), at});
  }

  std::unexpected<SyntaxError> fail(std::string message, Position at = {}) const {
    return std::unexpected(SyntaxError{std::move(message), at});
  }

  bool punct(Position at) {
    std::string_view rest = src_.substr(pos_);
    for (auto p : kTwoCharPuncts) {
      if (rest.starts_with(p)) {
        advance();
        advance();
        push(TokenKind::punct, std::string(p), at);
        return true;
      }
    }
    if (kOneCharPuncts.find(rest[0]) == std::string_view::npos) {
      return false;
    }
    push(TokenKind::punct, std::string(1, rest[0]), at);
    advance();
    return true;
  }

  std::expected<void, SyntaxError> number(Position at) {
    std::size_t start = pos_;
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1])) {
      return fail("a number cannot start with 0", at);
    }
    while (pos_ < src_.size() && is_digit(src_[pos_])) {
      advance();
    }
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && is_digit(src_[pos_ + 1])) {
      advance();
      while (pos_ < src_.size() && is_digit(src_[pos_])) {
        advance();
      }
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      advance();
      if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) {
        advance();
      }
      if (pos_ >= src_.size() || !is_digit(src_[pos_])) {
        return fail("malformed number", at);
      }
      while (pos_ < src_.size() && is_digit(src_[pos_])) {
        advance();
      }
    }
    if (pos_ < src_.size() && is_ident_start(src_[pos_])) {
      return fail("malformed number", at);
    }
    push(TokenKind::number, std::string(src_.substr(start, pos_ - start)), at);
    return {};
  }

  std::expected<unsigned, SyntaxError> hex4(Position at) {
    if (pos_ + 4 > src_.size()) {
      return fail("malformed unicode escape", at);
    }
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      char h = src_[pos_];
      value <<= 4;
      if (is_digit(h)) {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return fail("malformed unicode escape", at);
      }
      advance();
    }
    return value;
  }

  std::expected<void, SyntaxError> quoted(Position at) {
    advance();
    std::string out;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') {
        return fail("unterminated string", at);
      }
      char c = src_[pos_];
      if (c == '"') {
        advance();
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character in string", at);
      }
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (pos_ >= src_.size()) {
        return fail("unterminated string", at);
      }
      char e = src_[pos_];
      advance();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto first = hex4(at);
          if (!first) {
            return std::unexpected(first.error());
          }
          char32_t scalar = *first;
          if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (pos_ + 1 >= src_.size() || src_[pos_] != '\\' || src_[pos_ + 1] != 'u') {
              return fail("lone surrogate in string", at);
            }
            advance();
            advance();
            auto second = hex4(at);
            if (!second || *second < 0xDC00 || *second > 0xDFFF) {
              return fail("lone surrogate in string", at);
            }
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*second - 0xDC00);
          } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
            return fail("lone surrogate in string", at);
          }
          out += support::unicode::encode_utf8(scalar);
          break;
        }
        default:
          return fail("unknown escape in string", at);
      }
    }
    push(TokenKind::string, std::move(out), at);
    return {};
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

std::expected<std::vector<Token>, SyntaxError> tokenize(std::string_view source) {
  return Lexer(source).run();
}

}  // namespace ovro_driver_core::rego
