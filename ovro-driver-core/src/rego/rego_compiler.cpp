#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "rego/rego_builtins.hpp"
#include "rego/rego_program.hpp"

namespace ovro_driver_core::rego {
namespace {

struct CompileFailure {
  CompileError error;
};

[[noreturn]] void fail_in(const std::string& module, Position at, const std::string& message) {
  throw CompileFailure{
      {module + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + message, module}};
}

std::string join(const std::vector<std::string>& parts, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) {
      out += '.';
    }
    out += parts[i];
  }
  return out;
}

// What an import names: its head and the path after it, which every use shares.
struct ImportAlias {
  std::string head;                                // input or data
  std::shared_ptr<const std::vector<Value>> path;  // the segments after the head
  std::string dotted;                              // the whole path, as a function name takes it
};

bool is_ground(const Term& t) {
  switch (t.kind) {
    case TermKind::scalar:
      return true;
    case TermKind::array:
    case TermKind::set:
    case TermKind::object:
      return std::all_of(t.items.begin(), t.items.end(), [](const TermPtr& i) { return is_ground(*i); });
    default:
      return false;
  }
}

// The value a constant term spells, when it spells one without evaluation (an object literal that
// repeats a key does not). The parser bounds the nesting.
std::optional<Value> constant_value(const Term& t) {
  switch (t.kind) {
    case TermKind::scalar:
      return t.value;
    case TermKind::array: {
      Array out;
      for (const TermPtr& item : t.items) {
        auto v = constant_value(*item);
        if (!v) {
          return std::nullopt;
        }
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case TermKind::set: {
      Set out;
      for (const TermPtr& item : t.items) {
        auto v = constant_value(*item);
        if (!v) {
          return std::nullopt;
        }
        out.insert(std::move(*v));
      }
      return Value(std::move(out));
    }
    case TermKind::object: {
      Object out;
      for (std::size_t i = 0; i + 1 < t.items.size(); i += 2) {
        auto key = constant_value(*t.items[i]);
        auto value = constant_value(*t.items[i + 1]);
        if (!key || !value || !out.emplace(std::move(*key), std::move(*value)).second) {
          return std::nullopt;
        }
      }
      return Value(std::move(out));
    }
    default:
      return std::nullopt;
  }
}

// The longest chain of rules and functions using one another: as deep as an evaluation nests them.
constexpr std::size_t kMaxRuleChain = 64;

class Compiler {
 public:
  explicit Compiler(Program& program) : prog_(program) {}

  void run() {
    for (auto& m : prog_.modules) {
      collect(m);
    }
    for (const auto& [path, set] : sets_) {
      if (prog_.package_prefixes.count(path) != 0) {
        fail_in(set->module, set->position, "rule " + path + " has the name of a package");
      }
    }
    for (auto& m : prog_.modules) {
      resolve_module(m);
    }
    check_recursion();
  }

 private:
  // How a name first occurred in a scope. A scope may declare a name only where it has not occurred yet:
  // a second declaration would leave the first one's value constraining nothing.
  enum class Occurrence : std::uint8_t { argument, assigned, declared, referenced };

  struct Scope {
    std::unordered_map<std::string, int> names;
    std::unordered_map<std::string, Occurrence> occurred;
    // A negation's scope keeps what it binds to itself but shares its occurrences with the body
    // around it, where a declaration after it would otherwise go unnoticed.
    bool transparent = false;
  };

  [[noreturn]] void fail(const std::string& message, Position at) const {
    fail_in(module_->name, at, message);
  }

  static std::string package_path(const Module& m) { return "data." + join(m.package); }

  void collect(Module& m) {
    module_ = &m;
    std::string pkg = package_path(m);
    std::string prefix = "data";
    for (const auto& part : m.package) {
      prefix += "." + part;
      prog_.package_prefixes.insert(prefix);
    }
    for (auto& def : m.rules) {
      // Inside its package a rule's name is read before the roots, so one named input or data would
      // stand for the call's input, or for every rule, in every module of the package.
      if (def->name == "input" || def->name == "data") {
        fail("rule " + def->name + " would shadow the root document " + def->name, def->position);
      }
      std::string path = pkg + "." + def->name;
      auto& slot = sets_[path];
      if (!slot) {
        auto set = std::make_unique<RuleSet>();
        set->path = path;
        set->module = m.name;
        set->position = def->position;
        set->kind = def->kind;
        set->arity = def->params.size();
        set->index = prog_.rules.size();
        slot = set.get();
        prog_.rules.push_back(std::move(set));
        prog_.by_path.emplace(path, slot);
      } else if (slot->kind != def->kind) {
        fail("rule " + path + " is defined with different kinds", def->position);
      } else if (slot->arity != def->params.size()) {
        fail("function " + path + " is defined with different numbers of arguments", def->position);
      }
      if (def->is_default) {
        if (slot->default_def != nullptr) {
          fail("rule " + path + " has more than one default", def->position);
        }
        slot->default_def = def.get();
      } else {
        unconditional_constant(path, *def);
        slot->defs.push_back(def.get());
      }
    }
  }

  // Two unconditional definitions of a complete rule with different constant values would make every
  // evaluation of the rule fail, wherever the two stand: refused here, at the second.
  void unconditional_constant(const std::string& path, const RuleDef& def) {
    if (def.kind != RuleKind::complete || def.body || def.otherwise) {
      return;
    }
    auto value = def.value ? constant_value(*def.value) : std::optional<Value>(Value(true));
    if (!value) {
      return;
    }
    auto [first, added] = constants_.emplace(path, *value);
    if (!added && compare(first->second, *value) != 0) {
      fail("complete rule " + path + " is given two different constant values", def.position);
    }
  }

  void resolve_module(Module& m) {
    module_ = &m;
    package_ = package_path(m);
    aliases_.clear();
    for (const auto& imp : m.imports) {
      import_decl(imp);
    }
    for (auto& def : m.rules) {
      current_ = sets_.at(package_ + "." + def->name);
      rule(*def);
    }
  }

  void import_decl(const Import& imp) {
    const auto& p = imp.path;
    if (p[0] == "rego" || p[0] == "future") {
      bool v1 = p.size() == 2 && p[0] == "rego" && p[1] == "v1";
      bool keywords =
          p[0] == "future" && p.size() >= 2 && p[1] == "keywords" &&
          (p.size() == 2 ||
           (p.size() == 3 && (p[2] == "in" || p[2] == "if" || p[2] == "contains" || p[2] == "every")));
      if ((!v1 && !keywords) || !imp.alias.empty()) {
        fail("unsupported import " + join(p), imp.position);
      }
      return;
    }
    if (p[0] != "input" && p[0] != "data") {
      fail("unsupported import " + join(p) + ": only input, data, rego.v1 and future.keywords", imp.position);
    }
    std::string alias = imp.alias.empty() ? p.back() : imp.alias;
    if (p.size() == 1 && alias == p[0]) {
      return;
    }
    if (alias == "input" || alias == "data" || aliases_.count(alias) != 0 ||
        sets_.count(package_ + "." + alias) != 0) {
      fail("import alias " + alias + " is already taken", imp.position);
    }
    // Held once: every use of the alias shares the path instead of copying it.
    std::vector<Value> segments;
    segments.reserve(p.size() - 1);
    for (std::size_t i = 1; i < p.size(); ++i) {
      segments.emplace_back(p[i]);
    }
    aliases_[alias] =
        ImportAlias{p[0], std::make_shared<const std::vector<Value>>(std::move(segments)), join(p)};
  }

  // Slots ---------------------------------------------------------------------------------------------

  int new_slot(bool is_bound) {
    bound_.push_back(is_bound);
    return next_slot_++;
  }
  int declare(const std::string& name, bool is_bound) {
    int slot = new_slot(is_bound);
    if (name != "_") {
      scopes_.back().names[name] = slot;
    }
    return slot;
  }
  // The scope whose occurrences the innermost one records: itself, or for a negation the body around it.
  Scope& occurrence_scope() {
    auto it = scopes_.rbegin();
    while (it->transparent) {
      ++it;
    }
    return *it;
  }
  // Refuses a declaration of `name` where the same scope already declared, bound or read it, and
  // records it. `_` is never declared. Costs one hash lookup per declaration.
  void declaring(const std::string& name, Occurrence as, Position at) {
    if (name == "_") {
      return;
    }
    auto& occurred = occurrence_scope().occurred;
    if (auto before = occurred.find(name); before != occurred.end()) {
      switch (before->second) {
        case Occurrence::argument:
          fail("argument " + name + " is declared again", at);
        case Occurrence::assigned:
          fail("variable " + name + " is assigned more than once", at);
        case Occurrence::declared:
          fail("variable " + name + " is declared above", at);
        case Occurrence::referenced:
          fail("variable " + name + " is referenced above", at);
      }
    }
    occurred.emplace(name, as);
  }
  // Records that `name` was read or bound in the innermost scope and in the scopes around it down to
  // the one (index `owner`) that declares it, so that none of them may declare it afterwards. It stops
  // at the first scope that already holds the name, so a body costs at most one insertion per name and
  // scope: the nesting of comprehensions is bounded by the parser's depth limit.
  void referenced(const std::string& name, std::size_t owner) {
    for (std::size_t i = scopes_.size(); i-- > owner;) {
      if (scopes_[i].transparent) {
        continue;
      }
      if (!scopes_[i].occurred.emplace(name, Occurrence::referenced).second) {
        return;
      }
    }
  }
  // A name that no scope declares (a rule, an import, `input`), or one that `=` binds for the first
  // time, counts as read in the innermost scope.
  void referenced_outside(const std::string& name) {
    occurrence_scope().occurred.emplace(name, Occurrence::referenced);
  }
  struct Found {
    int slot;
    std::size_t scope;
  };
  std::optional<Found> find_local(const std::string& name) const {
    for (std::size_t i = scopes_.size(); i-- > 0;) {
      if (auto found = scopes_[i].names.find(name); found != scopes_[i].names.end()) {
        return Found{found->second, i};
      }
    }
    return std::nullopt;
  }
  std::optional<int> local(const std::string& name) const {
    if (auto found = find_local(name)) {
      return found->slot;
    }
    return std::nullopt;
  }
  const RuleSet* package_rule(const std::string& name) const {
    auto it = sets_.find(package_ + "." + name);
    return it == sets_.end() ? nullptr : it->second;
  }
  // A name that a binding place may give a value to: not yet bound, not a rule, import or root.
  bool bindable(const Term& t) const {
    if (t.kind != TermKind::var) {
      return false;
    }
    if (t.name == "_") {
      return true;
    }
    if (auto slot = local(t.name)) {
      return !bound_[*slot];
    }
    return t.name != "input" && t.name != "data" && aliases_.count(t.name) == 0 && !package_rule(t.name);
  }
  void bind(Term& t) {
    if (t.name == "input" || t.name == "data") {
      fail("cannot assign to " + t.name, t.position);
    }
    auto found = t.name == "_" ? std::nullopt : find_local(t.name);
    if (found && !bound_[found->slot]) {
      bound_[found->slot] = true;
      t.slot = found->slot;
      referenced(t.name, found->scope + 1);
    } else {
      t.slot = declare(t.name, true);
      if (t.name != "_") {
        referenced_outside(t.name);
      }
    }
    t.var = VarKind::local;
  }

  struct Nested {
    Compiler& c;
    std::vector<bool> saved;
    explicit Nested(Compiler& compiler, bool transparent = false) : c(compiler), saved(compiler.bound_) {
      c.scopes_.emplace_back().transparent = transparent;
    }
    ~Nested() {
      c.scopes_.pop_back();
      std::copy(saved.begin(), saved.end(), c.bound_.begin());
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };

  void uses(const RuleSet* target) { current_->uses.push_back(target); }

  // Rules ---------------------------------------------------------------------------------------------

  void rule(RuleDef& def) {
    next_slot_ = 0;
    bound_.clear();
    scopes_.assign(1, Scope{});
    for (auto& param : def.params) {
      if (param->kind != TermKind::var || param->name == "input" || param->name == "data") {
        fail("function arguments must be variables", param->position);
      }
      if (param->name != "_" && scopes_.back().names.count(param->name) != 0) {
        fail("argument " + param->name + " is repeated", param->position);
      }
      declaring(param->name, Occurrence::argument, param->position);
      param->slot = declare(param->name, true);
      param->var = VarKind::local;
    }
    Scope params = scopes_.back();
    std::vector<bool> params_bound = bound_;
    for (RuleDef* branch = &def; branch != nullptr; branch = branch->otherwise.get()) {
      scopes_.assign(1, params);
      std::fill(bound_.begin(), bound_.end(), false);
      std::copy(params_bound.begin(), params_bound.end(), bound_.begin());
      if (def.is_default && !is_ground(*def.value)) {
        fail("a default value must be a constant", def.value->position);
      }
      if (branch->body) {
        body(*branch->body);
      }
      if (branch->key) {
        term(branch->key);
      }
      if (branch->value) {
        term(branch->value);
      }
    }
    def.slot_count = next_slot_;
  }

  void body(Body& b) {
    for (auto& lit : b.literals) {
      literal(lit);
    }
  }

  void literal(Literal& lit) {
    switch (lit.kind) {
      case LiteralKind::expr:
        term(lit.a);
        return;
      case LiteralKind::negation: {
        Nested nested(*this, true);
        literal(*lit.inner);
        return;
      }
      case LiteralKind::assign: {
        if (lit.a->kind != TermKind::var) {
          fail("the left side of := must be a variable", lit.a->position);
        }
        term(lit.b);
        if (lit.a->name == "input" || lit.a->name == "data") {
          fail("cannot assign to " + lit.a->name, lit.a->position);
        }
        declaring(lit.a->name, Occurrence::assigned, lit.a->position);
        lit.a->slot = declare(lit.a->name, true);
        lit.a->var = VarKind::local;
        return;
      }
      case LiteralKind::unify:
        if (bindable(*lit.a)) {
          term(lit.b);
          bind(*lit.a);
          lit.unify_binds = 1;
        } else if (bindable(*lit.b)) {
          term(lit.a);
          bind(*lit.b);
          lit.unify_binds = 2;
        } else {
          term(lit.a);
          term(lit.b);
        }
        return;
      case LiteralKind::some_decl:
        for (std::size_t i = 0; i < lit.names.size(); ++i) {
          const auto& name = lit.names[i];
          const Position at = i < lit.name_positions.size() ? lit.name_positions[i] : lit.position;
          if (name == "input" || name == "data") {
            fail("cannot declare " + name, at);
          }
          declaring(name, Occurrence::declared, at);
          declare(name, false);
        }
        return;
      case LiteralKind::some_in:
        term(lit.c);
        iteration_vars(lit);
        return;
      case LiteralKind::every: {
        // The key and value live in a scope of their own, and the body in one inside it: both may
        // shadow names of the body around them.
        term(lit.c);
        Nested nested(*this);
        iteration_vars(lit);
        Nested inside(*this);
        body(*lit.body);
        return;
      }
    }
  }

  void iteration_vars(Literal& lit) {
    for (Term* v : {lit.a.get(), lit.b.get()}) {
      if (v == nullptr) {
        continue;
      }
      if (v->name == "input" || v->name == "data") {
        fail("cannot declare " + v->name, v->position);
      }
      declaring(v->name, Occurrence::declared, v->position);
      v->slot = declare(v->name, true);
      v->var = VarKind::local;
    }
  }

  // Terms ---------------------------------------------------------------------------------------------

  void term(TermPtr& t) {
    switch (t->kind) {
      case TermKind::scalar:
      case TermKind::undefined:
        return;
      case TermKind::var:
        var(t);
        return;
      case TermKind::ref:
        ref(t);
        return;
      case TermKind::call:
        call(*t);
        return;
      case TermKind::array_compr:
      case TermKind::set_compr:
      case TermKind::object_compr: {
        Nested nested(*this);
        body(*t->body);
        for (auto& item : t->items) {
          term(item);
        }
        return;
      }
      case TermKind::array:
      case TermKind::set:
      case TermKind::object:
      case TermKind::binary:
      case TermKind::negate:
      case TermKind::membership:
        for (auto& item : t->items) {
          term(item);
        }
        return;
    }
  }

  static TermPtr alias_ref(const Term& at, const ImportAlias& alias) {
    auto ref = std::make_unique<Term>();
    ref->kind = TermKind::ref;
    ref->position = at.position;
    auto head = std::make_unique<Term>();
    head->kind = TermKind::var;
    head->position = at.position;
    head->name = alias.head;
    ref->items.push_back(std::move(head));
    if (!alias.path->empty()) {
      ref->path = alias.path;
    }
    return ref;
  }

  void var(TermPtr& t) {
    const auto& name = t->name;
    if (name == "_") {
      fail("`_` can only stand where a value is iterated or ignored", t->position);
    }
    if (auto found = find_local(name)) {
      if (!bound_[found->slot]) {
        fail("variable " + name + " is used before it has a value", t->position);
      }
      t->var = VarKind::local;
      t->slot = found->slot;
      referenced(name, found->scope + 1);
      return;
    }
    referenced_outside(name);
    if (auto alias = aliases_.find(name); alias != aliases_.end()) {
      t = alias_ref(*t, alias->second);
      ref(t);
      return;
    }
    if (const RuleSet* rule = package_rule(name)) {
      if (rule->kind == RuleKind::function) {
        fail("function " + name + " must be called", t->position);
      }
      t->var = VarKind::rule;
      t->rule = rule;
      uses(rule);
      return;
    }
    if (name == "input") {
      t->var = VarKind::input;
      return;
    }
    if (name == "data") {
      fail("`data` must be followed by the name of a rule", t->position);
    }
    fail("variable " + name + " is undefined or used before it has a value", t->position);
  }

  void ref(TermPtr& t) {
    auto& items = t->items;
    Term& head = *items[0];
    if (head.kind == TermKind::var && aliases_.count(head.name) != 0 && !local(head.name)) {
      referenced_outside(head.name);
      auto expanded = alias_ref(head, aliases_.at(head.name));
      for (std::size_t i = 1; i < items.size(); ++i) {
        expanded->items.push_back(std::move(items[i]));
      }
      t = std::move(expanded);
      ref(t);
      return;
    }
    if (head.kind == TermKind::var && head.name == "data" && !local("data")) {
      data_ref(t);
      if (t->kind != TermKind::ref) {
        return;
      }
    } else {
      term(items[0]);
    }
    for (std::size_t i = 1; i < t->items.size(); ++i) {
      auto& seg = t->items[i];
      if (seg->kind == TermKind::var && bindable(*seg)) {
        bind(*seg);
        seg->binds = true;
      } else {
        term(seg);
      }
    }
  }

  // data.a.b.rule…: the constant path up to a rule becomes the rule; a path that names nothing is
  // undefined; a path that stops inside a package is refused.
  void data_ref(TermPtr& t) {
    auto& items = t->items;
    // The segments after `data`: an import's shared path first, then the reference's own.
    const std::size_t shared = t->path ? t->path->size() - t->path_from : 0;
    const std::size_t count = shared + items.size() - 1;
    auto segment = [&](std::size_t j) -> const Value* {
      if (j < shared) {
        return &(*t->path)[t->path_from + j];
      }
      const Term& seg = *items[j - shared + 1];
      return seg.kind == TermKind::scalar && seg.value.is(Kind::string) ? &seg.value : nullptr;
    };
    std::string path = "data";
    for (std::size_t j = 0; j < count; ++j) {
      const Value* seg = segment(j);
      if (seg == nullptr) {
        break;
      }
      path += "." + seg->as_string();
      if (const RuleSet* rule = prog_.find(path)) {
        if (rule->kind == RuleKind::function) {
          fail("function " + path + " must be called", t->position);
        }
        auto head = std::make_unique<Term>();
        head->kind = TermKind::var;
        head->position = t->position;
        head->name = path;
        head->var = VarKind::rule;
        head->rule = rule;
        uses(rule);
        if (j < shared) {
          t->path_from += j + 1;
        } else {
          items.erase(items.begin() + 1, items.begin() + static_cast<std::ptrdiff_t>(j - shared) + 2);
          t->path_from = t->path ? t->path->size() : 0;
        }
        if (t->path && t->path_from == t->path->size()) {
          t->path.reset();
          t->path_from = 0;
        }
        items[0] = std::move(head);
        if (items.size() == 1 && !t->path) {
          t = std::move(items[0]);
        }
        return;
      }
      if (prog_.package_prefixes.count(path) == 0) {
        t->kind = TermKind::undefined;
        t->items.clear();
        t->path.reset();
        return;
      }
    }
    fail("references to a whole package (" + path + ") are not supported", t->position);
  }

  void call(Term& t) {
    std::string name = t.name;
    auto dot = name.find('.');
    std::string first = name.substr(0, dot);
    if (auto alias = aliases_.find(first); alias != aliases_.end() && !local(first)) {
      name = alias->second.dotted + (dot == std::string::npos ? "" : name.substr(dot));
    }
    const RuleSet* rule = nullptr;
    if (name.starts_with("data.")) {
      rule = prog_.find(name);
      if (rule == nullptr) {
        fail("unknown function " + name, t.position);
      }
    } else if (name.find('.') == std::string::npos) {
      rule = package_rule(name);
    }
    if (rule != nullptr) {
      if (rule->kind != RuleKind::function) {
        fail(name + " is not a function", t.position);
      }
      if (rule->arity != t.items.size()) {
        fail("function " + name + " takes " + std::to_string(rule->arity) + " arguments", t.position);
      }
      t.rule = rule;
      uses(rule);
    } else {
      if (auto reason = refused_builtin(name)) {
        fail(*reason, t.position);
      }
      t.builtin = find_builtin(name);
      if (t.builtin == nullptr) {
        fail("unknown function " + name, t.position);
      }
      if (t.builtin->arity != t.items.size()) {
        fail(name + " takes " + std::to_string(t.builtin->arity) + " arguments", t.position);
      }
    }
    for (auto& arg : t.items) {
      term(arg);
    }
    if (t.builtin != nullptr && t.builtin->prepare != nullptr) {
      auto prepared = t.builtin->prepare(t);
      if (!prepared) {
        fail(prepared.error(), t.position);
      }
      t.cache = std::move(*prepared);
    }
  }

  // Recursion -----------------------------------------------------------------------------------------

  // Walks the rules each rule uses with a stack of its own (a chain of rules may be as long as its
  // files), refusing a cycle and a chain of rules and functions longer than an evaluation may nest.
  void check_recursion() {
    std::vector<int> state(prog_.rules.size(), 0);
    std::vector<std::size_t> chain(prog_.rules.size(), 0);  // rules in the longest chain from each
    struct Visit {
      const RuleSet* rule;
      std::size_t next_use;
    };
    std::vector<Visit> stack;
    for (const auto& root : prog_.rules) {
      if (state[root->index] != 0) {
        continue;
      }
      state[root->index] = 1;
      stack.push_back({root.get(), 0});
      while (!stack.empty()) {
        Visit& top = stack.back();
        if (top.next_use == top.rule->uses.size()) {
          std::size_t longest = 0;
          for (const auto* used : top.rule->uses) {
            longest = std::max(longest, chain[used->index]);
          }
          const RuleSet& r = *top.rule;
          chain[r.index] = longest + 1;
          if (chain[r.index] > kMaxRuleChain) {
            fail_in(r.module, r.position,
                    "rules and functions use one another too deeply: " + r.path +
                        " begins a chain of more than " + std::to_string(kMaxRuleChain));
          }
          state[r.index] = 2;
          stack.pop_back();
          continue;
        }
        const RuleSet& used = *top.rule->uses[top.next_use++];
        if (state[used.index] == 2) {
          continue;
        }
        if (state[used.index] == 1) {
          std::string cycle;
          bool in = false;
          for (const auto& s : stack) {
            in = in || s.rule == &used;
            if (in) {
              cycle += s.rule->path + " -> ";
            }
          }
          fail_in(used.module, used.position, "recursion is not supported: " + cycle + used.path);
        }
        state[used.index] = 1;
        stack.push_back({&used, 0});
      }
    }
  }

  Program& prog_;
  std::map<std::string, RuleSet*> sets_;
  std::map<std::string, Value> constants_;  // the first unconditional constant of a complete rule
  const Module* module_ = nullptr;
  std::string package_;
  std::map<std::string, ImportAlias> aliases_;
  RuleSet* current_ = nullptr;
  int next_slot_ = 0;
  std::vector<bool> bound_;
  std::vector<Scope> scopes_;
};

}  // namespace

std::expected<std::shared_ptr<const Program>, CompileError> compile(std::vector<Module> modules) {
  auto program = std::make_shared<Program>();
  program->modules = std::move(modules);
  try {
    Compiler(*program).run();
  } catch (const CompileFailure& f) {
    return std::unexpected(f.error);
  }
  return program;
}

}  // namespace ovro_driver_core::rego
