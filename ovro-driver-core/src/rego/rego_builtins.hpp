#pragma once

// The built-in functions a policy may call. None of them reads the clock, the network or anything
// outside its arguments. A built-in given the wrong kind of argument is an evaluation error, never a
// quiet undefined, so a mistaken `not f(x)` cannot turn into an allow.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rego/rego_ast.hpp"
#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {

struct EvalError {
  std::string message;
};

struct Builtin {
  std::string_view name;
  std::size_t arity;
  // std::nullopt is undefined; a failure throws EvalError.
  std::optional<Value> (*call)(const Term& call, std::span<const Value> args);
  // Work done once at load when the arguments allow it (a constant pattern compiled); the result goes
  // to the call's `cache`. A constant argument that can never work is a load error.
  std::expected<std::shared_ptr<const void>, std::string> (*prepare)(const Term& call) = nullptr;
};

const Builtin* find_builtin(std::string_view name);
// Why a known built-in outside the subset is refused, when `name` is one.
std::optional<std::string> refused_builtin(std::string_view name);

}  // namespace ovro_driver_core::rego
