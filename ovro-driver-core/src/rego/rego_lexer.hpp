#pragma once

// Tokens of a policy module. Newlines are tokens: they separate the literals of a body.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "rego/rego_ast.hpp"

namespace ovro_driver_core::rego {

enum class TokenKind : std::uint8_t {
  ident,
  number,
  string,  // text holds the decoded string
  punct,   // text holds the operator or bracket
  newline,
  end,
};

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;
  Position position;
};

struct SyntaxError {
  std::string message;
  Position position;
};

std::expected<std::vector<Token>, SyntaxError> tokenize(std::string_view source);

}  // namespace ovro_driver_core::rego
