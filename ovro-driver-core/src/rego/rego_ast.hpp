#pragma once

// The syntax tree of a policy module. The parser builds it; the compiler then resolves every name in
// place (local slots, rules, built-ins), so the evaluator walks the same tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {

struct Position {
  int line = 1;
  int column = 1;
};

struct Body;
struct Builtin;
struct RuleSet;

enum class TermKind : std::uint8_t {
  scalar,        // `value`
  var,           // `name`; resolved into `var`
  ref,           // items[0] the head, items[1..] the path segments
  array,         // items
  set,           // items
  object,        // items: key, value, key, value, …
  array_compr,   // items[0] the element; body
  set_compr,     // items[0] the element; body
  object_compr,  // items[0] the key, items[1] the value; body
  call,          // `name`(items…); resolved into `builtin` or `rule`
  binary,        // items[0] `op` items[1]
  negate,        // -items[0]
  membership,    // items[0] in items[1], or items[0], items[1] in items[2] when `with_key`
  undefined,     // a reference into data that names nothing: never has a value
};

enum class BinaryOp : std::uint8_t {
  eq,
  ne,
  lt,
  le,
  gt,
  ge,
  add,
  sub,
  mul,
  div,
  mod,
  set_union,
  set_intersection
};

enum class VarKind : std::uint8_t { unresolved, local, input, rule };

struct Term {
  TermKind kind = TermKind::scalar;
  Position position;
  Value value;
  std::string name;
  std::vector<std::unique_ptr<Term>> items;
  std::unique_ptr<Body> body;
  BinaryOp op = BinaryOp::eq;
  bool with_key = false;
  // How deep the evaluation of this term nests (the parser bounds it): 1 for a scalar or a name, and
  // for anything else one more than what its parts take, added up, since each part is evaluated inside
  // the continuation of the one before it.
  int depth = 1;

  // Set by the compiler.
  VarKind var = VarKind::unresolved;
  int slot = -1;
  bool binds = false;  // a local met before it has a value: the reference iterates and binds it
  const RuleSet* rule = nullptr;
  const Builtin* builtin = nullptr;
  std::shared_ptr<const void> cache;  // a built-in's work prepared once from constant arguments
  // A reference through an import: the import's constant path, held once and shared by every use,
  // walked from `path_from` on right after items[0] and before items[1..].
  std::shared_ptr<const std::vector<Value>> path;
  std::size_t path_from = 0;
};
using TermPtr = std::unique_ptr<Term>;

enum class LiteralKind : std::uint8_t { expr, negation, assign, unify, some_decl, some_in, every };

struct Literal {
  LiteralKind kind = LiteralKind::expr;
  Position position;
  TermPtr a;                       // expr; assign/unify left side; some_in/every key (may be null)
  TermPtr b;                       // assign/unify right side; some_in/every value
  TermPtr c;                       // some_in/every collection
  std::unique_ptr<Literal> inner;  // negation
  std::unique_ptr<Body> body;      // every
  std::vector<std::string> names;  // some_decl
  // Where each of `names` is written.
  std::vector<Position> name_positions;

  // Set by the parser: the literal has at most one solution (it reads no reference through a name,
  // which could iterate, and is not `some … in`), so it is run to its end before the next literal
  // starts instead of running the rest of the body inside it.
  bool single = false;

  // Set by the compiler: which side of `=` receives the value (0 neither, 1 left, 2 right).
  int unify_binds = 0;
};

struct Body {
  std::vector<Literal> literals;
  // How deep its evaluation nests: the literals that may have several solutions run the rest of the
  // body inside them, so theirs add up (`nested`); one with a single solution takes its own depth on
  // top of those before it and is gone before the next starts.
  int depth = 0;
  int nested = 0;
};

enum class RuleKind : std::uint8_t { complete, partial_set, partial_object, function };

struct RuleDef {
  Position position;
  std::string name;
  RuleKind kind = RuleKind::complete;
  bool is_default = false;
  std::vector<TermPtr> params;
  TermPtr key;                         // partial set element, partial object key
  TermPtr value;                       // complete value, object value, function result; null means true
  std::unique_ptr<Body> body;          // null means unconditional
  std::unique_ptr<RuleDef> otherwise;  // else

  int slot_count = 0;  // set by the compiler: slots of the whole definition, its else chain included

  RuleDef() = default;
  RuleDef(const RuleDef&) = delete;
  RuleDef& operator=(const RuleDef&) = delete;
  // An else chain may be as long as its file: it is taken apart one branch at a time.
  ~RuleDef() {
    auto next = std::move(otherwise);
    while (next) {
      next = std::move(next->otherwise);
    }
  }
};

struct Import {
  Position position;
  std::vector<std::string> path;
  std::string alias;
};

struct Module {
  std::string name;
  std::vector<std::string> package;
  std::vector<Import> imports;
  std::vector<std::unique_ptr<RuleDef>> rules;
};

}  // namespace ovro_driver_core::rego
