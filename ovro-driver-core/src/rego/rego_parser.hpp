#pragma once

// Reads one module of the supported language: Rego v1 syntax (`if` before every body, `contains` for
// set rules). Anything outside the subset is a syntax error here or a refusal in the compiler.

#include <expected>
#include <string>
#include <string_view>

#include "rego/rego_ast.hpp"
#include "rego/rego_lexer.hpp"

namespace ovro_driver_core::rego {

std::expected<Module, SyntaxError> parse_module(std::string_view name, std::string_view source);

}  // namespace ovro_driver_core::rego
