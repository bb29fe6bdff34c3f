#include "rego/rego_parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "integer_bases.hpp"

namespace ovro_driver_core::rego {
namespace {

constexpr int kMaxNesting = 64;
// What one rule's evaluation may nest: the terms of an expression (a chain of operators is as deep as
// it is long), the literals of a body and the value evaluated after them, added up. It keeps the
// evaluation, the check and the destruction of a rule within a small thread's stack; a module that
// goes past it is refused where it does.
constexpr int kMaxDepth = 1000;
constexpr std::string_view kTooDeep = "the expression is nested too deeply (at most 1000 levels)";
// A package names a place, and every rule's path repeats it: a few segments, kMaxNesting at most. An
// import's path may be as long as a reference can be written (each segment nests a level).
constexpr std::size_t kMaxPackageSegments = kMaxNesting;
constexpr std::size_t kMaxImportSegments = kMaxDepth;

bool is_simple(const Term& t) {
  return t.kind == TermKind::scalar || t.kind == TermKind::var;
}

constexpr std::array<std::string_view, 15> kKeywords = {"package",  "import", "default", "if",    "else",
                                                        "contains", "some",   "in",      "every", "not",
                                                        "with",     "as",     "true",    "false", "null"};

bool is_keyword(std::string_view word) {
  for (auto k : kKeywords) {
    if (k == word) {
      return true;
    }
  }
  return false;
}

struct Failure {
  SyntaxError error;
};

constexpr std::string_view kV0Body =
    "rego v1 requires the `if` keyword before a rule body; this body is written in rego v0 syntax";
constexpr std::string_view kV0Set =
    "rego v1 requires `contains` for a partial set rule (`p contains x if …`); `p[x]` without a value is "
    "rego v0 syntax";

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Module module(std::string_view name) {
    Module m;
    m.name = std::string(name);
    skip_separators();
    if (!at_ident("package")) {
      fail("a module must start with a package declaration");
    }
    next();
    m.package = dotted_path("package", kMaxPackageSegments);
    end_of_statement();
    while (true) {
      skip_separators();
      if (peek().kind == TokenKind::end) {
        break;
      }
      if (at_ident("import")) {
        m.imports.push_back(import_decl());
      } else if (at_ident("package")) {
        fail("a module has only one package declaration");
      } else {
        m.rules.push_back(rule());
      }
      end_of_statement();
    }
    return m;
  }

 private:
  // Newlines separate literals in a body and statements at the top, and are ignored inside brackets.
  const Token& peek() {
    if (skip_newlines_.back()) {
      while (tokens_[pos_].kind == TokenKind::newline) {
        ++pos_;
      }
    }
    return tokens_[pos_];
  }
  Token next() {
    Token t = peek();
    if (t.kind != TokenKind::end) {
      ++pos_;
    }
    return t;
  }
  bool at_punct(std::string_view p) {
    const auto& t = peek();
    return t.kind == TokenKind::punct && t.text == p;
  }
  bool at_ident(std::string_view word) {
    const auto& t = peek();
    return t.kind == TokenKind::ident && t.text == word;
  }
  bool accept_punct(std::string_view p) {
    if (at_punct(p)) {
      next();
      return true;
    }
    return false;
  }
  bool accept_ident(std::string_view word) {
    if (at_ident(word)) {
      next();
      return true;
    }
    return false;
  }
  void expect_punct(std::string_view p) {
    if (!accept_punct(p)) {
      fail("expected `" + std::string(p) + "`");
    }
  }
  void skip_newlines() {
    while (tokens_[pos_].kind == TokenKind::newline) {
      ++pos_;
    }
  }
  void skip_separators() {
    while (tokens_[pos_].kind == TokenKind::newline ||
           (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == ";")) {
      ++pos_;
    }
  }
  void end_of_statement() {
    const auto& t = tokens_[pos_];
    if (t.kind == TokenKind::newline || t.kind == TokenKind::end ||
        (t.kind == TokenKind::punct && t.text == ";")) {
      return;
    }
    fail("unexpected `" + t.text + "`");
  }

  [[noreturn]] void fail(std::string message) { fail_at(std::move(message), peek().position); }
  [[noreturn]] static void fail_at(std::string message, Position at) {
    throw Failure{SyntaxError{std::move(message), at}};
  }

  struct Nest {
    Parser& p;
    Nest(Parser& parser, bool skip) : p(parser) {
      if (++p.depth_ > kMaxNesting) {
        p.fail("the module is nested too deeply");
      }
      p.skip_newlines_.push_back(skip);
    }
    ~Nest() {
      --p.depth_;
      p.skip_newlines_.pop_back();
    }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
  };

  std::string ident(std::string_view what) {
    const auto& t = peek();
    if (t.kind != TokenKind::ident) {
      fail("expected " + std::string(what));
    }
    return next().text;
  }

  std::vector<std::string> dotted_path(std::string_view what, std::size_t max_segments) {
    std::vector<std::string> path{ident(what)};
    // Refused at the first segment past the bound.
    auto room = [&] {
      if (path.size() == max_segments) {
        fail("the " + std::string(what) + " has more than " + std::to_string(max_segments) + " segments");
      }
    };
    while (true) {
      if (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == ".") {
        next();
        room();
        path.push_back(ident(what));
      } else if (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == "[") {
        next();
        room();
        if (peek().kind != TokenKind::string) {
          fail("expected a string in the " + std::string(what) + " path");
        }
        path.push_back(next().text);
        expect_punct("]");
      } else {
        return path;
      }
    }
  }

  Import import_decl() {
    Import imp;
    imp.position = next().position;
    imp.path = dotted_path("import path", kMaxImportSegments);
    if (accept_ident("as")) {
      imp.alias = ident("an alias");
    }
    return imp;
  }

  static TermPtr make(TermKind kind, Position at) {
    auto t = std::make_unique<Term>();
    t->kind = kind;
    t->position = at;
    return t;
  }

  static void add_depth(int& total, int more, Position at) {
    total += more;
    if (total > kMaxDepth) {
      fail_at(std::string(kTooDeep), at);
    }
  }

  // Sets the depth of a term whose parts are complete, and refuses it past the bound. The members of
  // a collection or the arguments of a call that are scalars or names are read in a loop, so only the
  // others deepen it; each segment of a reference is a step of its own.
  static TermPtr measured(TermPtr t) {
    int depth = 1;
    switch (t->kind) {
      case TermKind::array:
      case TermKind::set:
      case TermKind::object:
      case TermKind::call:
        for (const auto& item : t->items) {
          add_depth(depth, is_simple(*item) ? 0 : item->depth, t->position);
        }
        break;
      case TermKind::ref:
        for (const auto& item : t->items) {
          add_depth(depth, item->depth + 1, item->position);
        }
        break;
      case TermKind::array_compr:
      case TermKind::set_compr:
      case TermKind::object_compr:
        add_depth(depth, t->body->depth, t->position);
        for (const auto& item : t->items) {
          add_depth(depth, item->depth, t->position);
        }
        break;
      default:
        for (const auto& item : t->items) {
          add_depth(depth, item->depth, t->position);
        }
    }
    t->depth = depth;
    return t;
  }

  static int literal_depth(const Literal& lit) {
    int depth = 1;
    for (const Term* t : {lit.a.get(), lit.b.get(), lit.c.get()}) {
      if (t != nullptr) {
        add_depth(depth, t->depth, lit.position);
      }
    }
    if (lit.inner) {
      add_depth(depth, literal_depth(*lit.inner), lit.position);
    }
    if (lit.body) {
      add_depth(depth, lit.body->depth, lit.position);
    }
    return depth;
  }

  // Whether evaluating the term may give several values: a reference with a name among its segments
  // may iterate and bind it. A comprehension gives one value whatever its body does.
  static bool may_iterate(const Term& t) {
    switch (t.kind) {
      case TermKind::array_compr:
      case TermKind::set_compr:
      case TermKind::object_compr:
        return false;
      case TermKind::ref:
        for (std::size_t i = 1; i < t.items.size(); ++i) {
          if (t.items[i]->kind == TermKind::var) {
            return true;
          }
        }
        break;
      default:
        break;
    }
    return std::any_of(t.items.begin(), t.items.end(), [](const TermPtr& i) { return may_iterate(*i); });
  }

  // `not` succeeds at most once whatever it tries inside, and `every` once for each value of its
  // collection; `some … in` gives a solution for each member.
  static bool single_solution(const Literal& lit) {
    if (lit.kind == LiteralKind::some_in) {
      return false;
    }
    const std::array<const Term*, 3> terms = {lit.a.get(), lit.b.get(), lit.c.get()};
    return std::none_of(terms.begin(), terms.end(),
                        [](const Term* t) { return t != nullptr && may_iterate(*t); });
  }

  static void add_literal(Body& body, Literal lit) {
    lit.single = single_solution(lit);
    const int own = literal_depth(lit);
    if (lit.single) {
      int reach = body.nested;
      add_depth(reach, own, lit.position);
      body.depth = std::max(body.depth, reach);
    } else {
      add_depth(body.nested, own, lit.position);
      body.depth = std::max(body.depth, body.nested);
    }
    body.literals.push_back(std::move(lit));
  }

  // A collection literal whose members are all constants is its value, read once here; one that
  // repeats a key with another value is left to fail when evaluated.
  static TermPtr folded(TermPtr t) {
    if (!std::all_of(t->items.begin(), t->items.end(),
                     [](const TermPtr& i) { return i->kind == TermKind::scalar; })) {
      return measured(std::move(t));
    }
    Value value;
    if (t->kind == TermKind::array) {
      Array out;
      out.reserve(t->items.size());
      for (auto& item : t->items) {
        out.push_back(item->value);
      }
      value = Value(std::move(out));
    } else if (t->kind == TermKind::set) {
      Set out;
      for (auto& item : t->items) {
        out.insert(item->value);
      }
      value = Value(std::move(out));
    } else {
      Object out;
      for (std::size_t i = 0; i + 1 < t->items.size(); i += 2) {
        auto [it, inserted] = out.emplace(t->items[i]->value, t->items[i + 1]->value);
        if (!inserted && it->second != t->items[i + 1]->value) {
          return measured(std::move(t));
        }
      }
      value = Value(std::move(out));
    }
    auto s = make(TermKind::scalar, t->position);
    s->value = std::move(value);
    return s;
  }

  std::unique_ptr<RuleDef> rule() {
    auto def = std::make_unique<RuleDef>();
    def->position = peek().position;
    def->is_default = accept_ident("default");
    Position name_at = peek().position;
    def->name = ident("a rule");
    if (is_keyword(def->name)) {
      fail_at("unexpected keyword `" + def->name + "`", name_at);
    }
    if (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == ".") {
      fail("rule heads with a dotted reference are not supported");
    }
    if (at_punct("(")) {
      Nest nest(*this, true);
      next();
      def->kind = RuleKind::function;
      while (!at_punct(")")) {
        def->params.push_back(expr());
        if (!accept_punct(",")) {
          break;
        }
      }
      expect_punct(")");
    } else if (at_punct("[")) {
      {
        Nest nest(*this, true);
        next();
        def->key = expr();
        expect_punct("]");
      }
      if (!at_punct(":=") && !at_punct("=")) {
        fail(std::string(kV0Set));
      }
      def->kind = RuleKind::partial_object;
    } else if (accept_ident("contains")) {
      def->kind = RuleKind::partial_set;
      def->key = expr();
    }
    if (accept_punct(":=") || accept_punct("=")) {
      if (def->kind == RuleKind::partial_set) {
        fail("a set rule has no value");
      }
      skip_newlines();
      def->value = expr();
    }
    def->body = rule_body();
    check_rule_depth(*def);
    if (def->is_default) {
      if (def->kind != RuleKind::complete) {
        fail_at("only complete rules can have a default", def->position);
      }
      if (!def->value || def->body) {
        fail_at("a default rule is written `default name := value`", def->position);
      }
    }
    if (!def->value && !def->body && def->kind != RuleKind::partial_set) {
      fail_at("rule " + def->name + " has neither a value nor a body", def->position);
    }
    RuleDef* last = def.get();
    while (true) {
      std::size_t saved = pos_;
      skip_newlines();
      if (!at_ident("else")) {
        pos_ = saved;
        break;
      }
      Position else_at = next().position;
      if (def->kind != RuleKind::complete && def->kind != RuleKind::function) {
        fail_at("`else` only follows complete rules and functions", else_at);
      }
      if (def->is_default || !last->body) {
        fail_at("`else` must follow a rule with a body", else_at);
      }
      auto alt = std::make_unique<RuleDef>();
      alt->position = else_at;
      alt->name = def->name;
      alt->kind = def->kind;
      if (accept_punct(":=") || accept_punct("=")) {
        skip_newlines();
        alt->value = expr();
      }
      alt->body = rule_body();
      check_rule_depth(*alt);
      last->otherwise = std::move(alt);
      last = last->otherwise.get();
    }
    return def;
  }

  // A rule's key and value are evaluated once its body holds.
  static void check_rule_depth(const RuleDef& def) {
    int depth = def.body ? def.body->depth : 0;
    for (const Term* t : {def.key.get(), def.value.get()}) {
      if (t != nullptr) {
        add_depth(depth, t->depth, t->position);
      }
    }
  }

  std::unique_ptr<Body> rule_body() {
    if (at_punct("{")) {
      fail(std::string(kV0Body));
    }
    if (!accept_ident("if")) {
      return nullptr;
    }
    if (at_punct("{")) {
      return braced_body();
    }
    auto body = std::make_unique<Body>();
    add_literal(*body, literal());
    return body;
  }

  std::unique_ptr<Body> braced_body() {
    Nest nest(*this, false);
    expect_punct("{");
    auto body = body_until("}");
    expect_punct("}");
    return body;
  }

  // Literals separated by newlines or `;`, up to the closing bracket (left for the caller).
  std::unique_ptr<Body> body_until(std::string_view closing) {
    auto body = std::make_unique<Body>();
    while (true) {
      skip_separators();
      if (at_punct(closing)) {
        break;
      }
      if (peek().kind == TokenKind::end) {
        fail("expected `" + std::string(closing) + "`");
      }
      add_literal(*body, literal());
      const auto& t = tokens_[pos_];
      bool separated = t.kind == TokenKind::newline || (t.kind == TokenKind::punct && t.text == ";");
      if (!separated && !at_punct(closing)) {
        fail("unexpected `" + t.text + "`");
      }
    }
    if (body->literals.empty()) {
      fail("a body needs at least one expression");
    }
    return body;
  }

  std::vector<std::string> var_list(std::vector<Position>& positions) {
    std::vector<std::string> names;
    do {
      Position at = peek().position;
      auto name = ident("a variable");
      if (is_keyword(name)) {
        fail_at("unexpected keyword `" + name + "`", at);
      }
      names.push_back(std::move(name));
      positions.push_back(at);
    } while (accept_punct(","));
    return names;
  }

  Literal literal() {
    Literal lit;
    lit.position = peek().position;
    if (accept_ident("some")) {
      std::vector<Position> positions;
      auto names = var_list(positions);
      if (accept_ident("in")) {
        if (names.size() > 2) {
          fail_at("`some … in` takes one or two variables", lit.position);
        }
        lit.kind = LiteralKind::some_in;
        fill_iteration(lit, names, positions);
        lit.c = expr();
      } else {
        lit.kind = LiteralKind::some_decl;
        lit.names = std::move(names);
        lit.name_positions = std::move(positions);
      }
    } else if (accept_ident("every")) {
      std::vector<Position> positions;
      auto names = var_list(positions);
      if (names.size() > 2) {
        fail_at("`every` takes one or two variables", lit.position);
      }
      if (!accept_ident("in")) {
        fail("expected `in`");
      }
      lit.kind = LiteralKind::every;
      fill_iteration(lit, names, positions);
      lit.c = expr();
      lit.body = braced_body();
    } else if (accept_ident("not")) {
      lit.kind = LiteralKind::negation;
      lit.inner = std::make_unique<Literal>(simple_literal(false));
    } else {
      lit = simple_literal(true);
    }
    if (at_ident("with")) {
      fail("`with` is not supported in policies");
    }
    return lit;
  }

  void fill_iteration(Literal& lit, const std::vector<std::string>& names,
                      const std::vector<Position>& positions) {
    auto var = [&](std::size_t i) {
      auto t = make(TermKind::var, positions[i]);
      t->name = names[i];
      return t;
    };
    if (names.size() == 2) {
      lit.a = var(0);
      lit.b = var(1);
    } else {
      lit.b = var(0);
    }
  }

  Literal simple_literal(bool allow_assign) {
    Literal lit;
    lit.position = peek().position;
    if (at_ident("some") || at_ident("every") || at_ident("not")) {
      fail("unexpected keyword `" + peek().text + "`");
    }
    lit.a = expr();
    if (at_punct(",")) {
      // `key, value in collection`
      next();
      auto rest = expr();
      if (rest->kind != TermKind::membership || rest->with_key) {
        fail_at("expected `key, value in collection`", lit.position);
      }
      auto m = make(TermKind::membership, lit.a->position);
      m->with_key = true;
      m->items.push_back(std::move(lit.a));
      m->items.push_back(std::move(rest->items[0]));
      m->items.push_back(std::move(rest->items[1]));
      lit.a = measured(std::move(m));
    }
    if (at_punct(":=")) {
      if (!allow_assign) {
        fail("`:=` cannot be negated");
      }
      next();
      skip_newlines();
      lit.kind = LiteralKind::assign;
      lit.b = expr();
    } else if (accept_punct("=")) {
      skip_newlines();
      lit.kind = LiteralKind::unify;
      lit.b = expr();
    }
    return lit;
  }

  TermPtr expr(bool allow_union = true) {
    auto lhs = relation(allow_union);
    while (at_ident("in")) {
      Position at = next().position;
      skip_newlines();
      auto m = make(TermKind::membership, at);
      m->items.push_back(std::move(lhs));
      m->items.push_back(relation(allow_union));
      lhs = measured(std::move(m));
    }
    return lhs;
  }

  TermPtr binary(BinaryOp op, TermPtr lhs, TermPtr rhs, Position at) {
    auto t = make(TermKind::binary, at);
    t->op = op;
    t->items.push_back(std::move(lhs));
    t->items.push_back(std::move(rhs));
    return measured(std::move(t));
  }

  template <typename Next>
  TermPtr level(Next next_level, std::initializer_list<std::pair<std::string_view, BinaryOp>> ops) {
    auto lhs = next_level();
    while (true) {
      const auto& t = peek();
      if (t.kind != TokenKind::punct) {
        return lhs;
      }
      const std::pair<std::string_view, BinaryOp>* found = nullptr;
      for (const auto& op : ops) {
        if (op.first == t.text) {
          found = &op;
        }
      }
      if (found == nullptr) {
        return lhs;
      }
      Position at = next().position;
      skip_newlines();
      lhs = binary(found->second, std::move(lhs), next_level(), at);
    }
  }

  TermPtr relation(bool allow_union) {
    return level([&] { return set_union(allow_union); }, {{"==", BinaryOp::eq},
                                                          {"!=", BinaryOp::ne},
                                                          {"<", BinaryOp::lt},
                                                          {"<=", BinaryOp::le},
                                                          {">", BinaryOp::gt},
                                                          {">=", BinaryOp::ge}});
  }
  TermPtr set_union(bool allow_union) {
    if (!allow_union) {
      return intersection();
    }
    return level([&] { return intersection(); }, {{"|", BinaryOp::set_union}});
  }
  TermPtr intersection() {
    return level([&] { return additive(); }, {{"&", BinaryOp::set_intersection}});
  }
  TermPtr additive() {
    return level([&] { return multiplicative(); }, {{"+", BinaryOp::add}, {"-", BinaryOp::sub}});
  }
  TermPtr multiplicative() {
    return level([&] { return unary(); }, {{"*", BinaryOp::mul}, {"/", BinaryOp::div}, {"%", BinaryOp::mod}});
  }

  TermPtr unary() {
    if (at_punct("-")) {
      Position at = next().position;
      Nest nest(*this, skip_newlines_.back());
      auto operand = unary();
      if (operand->kind == TermKind::scalar && operand->value.is(Kind::number)) {
        operand->value = Value(operand->value.as_number().negated());
        operand->position = at;
        return operand;
      }
      auto t = make(TermKind::negate, at);
      t->items.push_back(std::move(operand));
      return measured(std::move(t));
    }
    return postfix();
  }

  TermPtr postfix() {
    Nest nest(*this, skip_newlines_.back());
    auto head = primary();
    std::vector<TermPtr> segments;
    auto segment_follows = [&] {
      // A path continues only on the same line, without separators in between.
      const auto& t = tokens_[pos_];
      return t.kind == TokenKind::punct && (t.text == "." || t.text == "[");
    };
    while (segment_follows()) {
      Token t = next();
      if (t.text == ".") {
        Position at = peek().position;
        auto s = make(TermKind::scalar, at);
        s->value = Value(ident("a name after `.`"));
        segments.push_back(std::move(s));
      } else {
        Nest inner(*this, true);
        segments.push_back(expr());
        expect_punct("]");
      }
    }
    if (segments.empty()) {
      return head;
    }
    auto ref = make(TermKind::ref, head->position);
    ref->items.push_back(std::move(head));
    for (auto& s : segments) {
      ref->items.push_back(std::move(s));
    }
    return measured(std::move(ref));
  }

  TermPtr number(const Token& t) {
    auto s = make(TermKind::scalar, t.position);
    // Kept exactly as written: 1e400 and 0.1 are the numbers they spell.
    auto n = Number::from_text(t.text);
    if (!n) {
      fail_at(n.error(), t.position);
    }
    s->value = Value(std::move(*n));
    return s;
  }

  TermPtr primary() {
    Token t = peek();
    switch (t.kind) {
      case TokenKind::number:
        next();
        return number(t);
      case TokenKind::string: {
        next();
        auto s = make(TermKind::scalar, t.position);
        s->value = Value(t.text);
        return s;
      }
      case TokenKind::ident:
        return name_or_call();
      case TokenKind::punct:
        if (t.text == "(") {
          Nest nest(*this, true);
          next();
          auto inner = expr();
          expect_punct(")");
          return inner;
        }
        if (t.text == "[") {
          return array_like();
        }
        if (t.text == "{") {
          return brace_like();
        }
        fail("unexpected `" + t.text + "`");
      case TokenKind::newline:
      case TokenKind::end:
        fail("unexpected end of expression");
    }
    fail("unexpected token");
  }

  TermPtr name_or_call() {
    Token t = next();
    if (t.text == "true" || t.text == "false") {
      auto s = make(TermKind::scalar, t.position);
      s->value = Value(t.text == "true");
      return s;
    }
    if (t.text == "null") {
      return make(TermKind::scalar, t.position);
    }
    if (t.text == "with") {
      fail_at("`with` is not supported in policies", t.position);
    }
    bool contains_call =
        t.text == "contains" && tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == "(";
    if (is_keyword(t.text) && !contains_call) {
      fail_at("unexpected keyword `" + t.text + "`", t.position);
    }
    // A dotted name directly followed by `(` is a call: count.x(…) is not, regex.match(…) is.
    std::string name = t.text;
    std::size_t saved = pos_;
    while (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == "." &&
           tokens_[pos_ + 1].kind == TokenKind::ident) {
      name += "." + tokens_[pos_ + 1].text;
      pos_ += 2;
    }
    if (tokens_[pos_].kind == TokenKind::punct && tokens_[pos_].text == "(") {
      Nest nest(*this, true);
      next();
      if (name == "set") {
        expect_punct(")");
        return make(TermKind::set, t.position);
      }
      auto call = make(TermKind::call, t.position);
      call->name = name;
      while (!at_punct(")")) {
        call->items.push_back(expr());
        if (!accept_punct(",")) {
          break;
        }
      }
      expect_punct(")");
      return measured(std::move(call));
    }
    pos_ = saved;
    auto v = make(TermKind::var, t.position);
    v->name = t.text;
    return v;
  }

  TermPtr comprehension(TermKind kind, Position at, std::vector<TermPtr> heads, std::string_view closing) {
    auto t = make(kind, at);
    t->items = std::move(heads);
    {
      Nest nest(*this, false);
      t->body = body_until(closing);
    }
    expect_punct(closing);
    return measured(std::move(t));
  }

  TermPtr array_like() {
    Nest nest(*this, true);
    Position at = next().position;
    auto t = make(TermKind::array, at);
    if (accept_punct("]")) {
      return folded(std::move(t));
    }
    auto first = expr(false);
    if (accept_punct("|")) {
      std::vector<TermPtr> heads;
      heads.push_back(std::move(first));
      return comprehension(TermKind::array_compr, at, std::move(heads), "]");
    }
    t->items.push_back(std::move(first));
    while (accept_punct(",") && !at_punct("]")) {
      t->items.push_back(expr());
    }
    expect_punct("]");
    return folded(std::move(t));
  }

  TermPtr brace_like() {
    Nest nest(*this, true);
    Position at = next().position;
    if (accept_punct("}")) {
      return make(TermKind::object, at);
    }
    auto first = expr(false);
    if (accept_punct(":")) {
      auto value = expr(false);
      if (accept_punct("|")) {
        std::vector<TermPtr> heads;
        heads.push_back(std::move(first));
        heads.push_back(std::move(value));
        return comprehension(TermKind::object_compr, at, std::move(heads), "}");
      }
      auto t = make(TermKind::object, at);
      t->items.push_back(std::move(first));
      t->items.push_back(std::move(value));
      while (accept_punct(",") && !at_punct("}")) {
        t->items.push_back(expr());
        expect_punct(":");
        t->items.push_back(expr());
      }
      expect_punct("}");
      return folded(std::move(t));
    }
    if (accept_punct("|")) {
      std::vector<TermPtr> heads;
      heads.push_back(std::move(first));
      return comprehension(TermKind::set_compr, at, std::move(heads), "}");
    }
    auto t = make(TermKind::set, at);
    t->items.push_back(std::move(first));
    while (accept_punct(",") && !at_punct("}")) {
      t->items.push_back(expr());
    }
    expect_punct("}");
    return folded(std::move(t));
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::vector<bool> skip_newlines_{false};
  int depth_ = 0;
};

}  // namespace

std::expected<Module, SyntaxError> parse_module(std::string_view name, std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) {
    return std::unexpected(tokens.error());
  }
  try {
    return Parser(std::move(*tokens)).module(name);
  } catch (const Failure& f) {
    return std::unexpected(f.error);
  }
}

}  // namespace ovro_driver_core::rego
