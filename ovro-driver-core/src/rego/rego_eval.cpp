#include "rego/rego_eval.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

#include "rego/rego_builtins.hpp"
#include "support/allocation_meter.hpp"

namespace ovro_driver_core::rego {
namespace {

// A borrowed callable: continuations live on the caller's stack for the whole call.
template <typename Signature>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef>)
      FnRef(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

using Yield = FnRef<bool(const Value&)>;  // false stops the search
using Next = FnRef<bool()>;
using Frame = std::vector<Value>;

[[noreturn]] void fail(std::string message) {
  throw EvalError{std::move(message)};
}

// Room kept below the evaluation's own frames for what a step calls (a built-in, the number library).
constexpr std::uintptr_t kStackReserve = 64 * 1024 * kRegoFrameScale;

// The lowest address of the running thread's stack, or 0 when it cannot be told. A thread's stack
// stays where it is for the thread's life, and asking for the main thread's reads /proc/self/maps (most
// of a small decision's time, more in a process with many mappings), so each thread asks once.
std::uintptr_t thread_stack_low() {
  static constinit thread_local std::uintptr_t low = 0;
  static constinit thread_local bool known = false;
  if (!known) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* bottom = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attributes, &bottom, &size) == 0) {
        low = reinterpret_cast<std::uintptr_t>(bottom);
      }
      pthread_attr_destroy(&attributes);
    }
    known = true;
  }
  return low;
}

// The lowest address the evaluation's frames may reach: at most `allowed` below `base`, and never into
// the last kStackReserve bytes of the running thread's stack, whatever its size.
std::uintptr_t stack_floor(std::uintptr_t base, std::size_t allowed) {
  std::uintptr_t floor = base > allowed ? base - allowed : 0;
  if (const std::uintptr_t low = thread_stack_low(); low != 0) {
    floor = std::max(floor, low + kStackReserve);
  }
  return floor;
}

std::string_view op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::add:
      return "+";
    case BinaryOp::sub:
      return "-";
    case BinaryOp::mul:
      return "*";
    case BinaryOp::div:
      return "/";
    case BinaryOp::mod:
      return "%";
    case BinaryOp::set_union:
      return "|";
    case BinaryOp::set_intersection:
      return "&";
    default:
      return "comparison";
  }
}

Value arithmetic(BinaryOp op, const Value& a, const Value& b) {
  if (op == BinaryOp::sub && a.is(Kind::set) && b.is(Kind::set)) {
    count_made(a.as_set().size() * kSetSlotBytes);
    Set out;
    for (const auto& e : a.as_set()) {
      if (b.as_set().count(e) == 0) {
        out.insert(e);
      }
    }
    return Value(std::move(out));
  }
  if (!a.is(Kind::number) || !b.is(Kind::number)) {
    fail("operator " + std::string(op_text(op)) + " expects numbers, got " +
         std::string(kind_name(a.kind())) + " and " + std::string(kind_name(b.kind())));
  }
  ArithmeticOp number_op = ArithmeticOp::add;
  switch (op) {
    case BinaryOp::add:
      break;
    case BinaryOp::sub:
      number_op = ArithmeticOp::sub;
      break;
    case BinaryOp::mul:
      number_op = ArithmeticOp::mul;
      break;
    case BinaryOp::div:
      number_op = ArithmeticOp::div;
      break;
    case BinaryOp::mod:
      number_op = ArithmeticOp::mod;
      break;
    default:
      fail("unknown operator");
  }
  auto result = rego::arithmetic(number_op, a.as_number(), b.as_number());
  if (!result) {
    fail(result.error());
  }
  return Value(std::move(*result));
}

Value set_operation(BinaryOp op, const Value& a, const Value& b) {
  if (!a.is(Kind::set) || !b.is(Kind::set)) {
    fail("operator " + std::string(op_text(op)) + " expects sets, got " + std::string(kind_name(a.kind())) +
         " and " + std::string(kind_name(b.kind())));
  }
  count_made((a.as_set().size() + (op == BinaryOp::set_union ? b.as_set().size() : 0)) * kSetSlotBytes);
  Set out;
  if (op == BinaryOp::set_union) {
    out = a.as_set();
    out.insert(b.as_set().begin(), b.as_set().end());
  } else {
    for (const auto& e : a.as_set()) {
      if (b.as_set().count(e) != 0) {
        out.insert(e);
      }
    }
  }
  return Value(std::move(out));
}

// Kept out of line: the continuation that calls it stays on the stack for the rest of the evaluation.
[[gnu::noinline]] Value apply(BinaryOp op, const Value& a, const Value& b) {
  switch (op) {
    case BinaryOp::eq:
      return Value(compare(a, b) == 0);
    case BinaryOp::ne:
      return Value(compare(a, b) != 0);
    case BinaryOp::lt:
      return Value(compare(a, b) < 0);
    case BinaryOp::le:
      return Value(compare(a, b) <= 0);
    case BinaryOp::gt:
      return Value(compare(a, b) > 0);
    case BinaryOp::ge:
      return Value(compare(a, b) >= 0);
    case BinaryOp::set_union:
    case BinaryOp::set_intersection:
      return set_operation(op, a, b);
    default:
      return arithmetic(op, a, b);
  }
}

const Value* lookup(const Value& v, const Value& key) {
  switch (v.kind()) {
    case Kind::array: {
      if (!key.is(Kind::number)) {
        return nullptr;
      }
      auto index = key.as_number().as_int64();
      const auto& items = v.as_array();
      if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= items.size()) {
        return nullptr;
      }
      return &items[static_cast<std::size_t>(*index)];
    }
    case Kind::object: {
      auto it = v.as_object().find(key);
      return it == v.as_object().end() ? nullptr : &it->second;
    }
    case Kind::set: {
      auto it = v.as_set().find(key);
      return it == v.as_set().end() ? nullptr : &*it;
    }
    default:
      return nullptr;
  }
}

// Calls `each(key, value)` for every member in order; false when `v` is not a collection.
template <typename F>
bool iterate(const Value& v, F&& each) {
  switch (v.kind()) {
    case Kind::array: {
      const auto& items = v.as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!each(Value::integer(static_cast<std::int64_t>(i)), items[i])) {
          break;
        }
      }
      return true;
    }
    case Kind::object:
      for (const auto& [key, member] : v.as_object()) {
        if (!each(key, member)) {
          break;
        }
      }
      return true;
    case Kind::set:
      for (const auto& e : v.as_set()) {
        if (!each(e, e)) {
          break;
        }
      }
      return true;
    default:
      return false;
  }
}

class Evaluator {
 public:
  Evaluator(const Program& program, const Value* input, const EvalLimits& limits, Meter& meter)
      : input_(input),
        limits_(limits),
        meter_(meter),
        done_(program.rules.size(), false),
        cache_(program.rules.size()) {}

  const Value* rule_value(const RuleSet& rs) {
    if (done_[rs.index]) {
      return cache_[rs.index] ? &*cache_[rs.index] : nullptr;
    }
    Depth depth(*this);
    std::optional<Value> result;
    switch (rs.kind) {
      case RuleKind::complete:
        for (const RuleDef* def : rs.defs) {
          Frame frame = new_frame(*def);
          branches(*def, frame, [&](const Value& v) {
            if (!result) {
              result = v;
            } else if (*result != v) {
              fail("complete rule " + rs.path + " produced conflicting values");
            }
          });
        }
        if (!result && rs.default_def != nullptr) {
          Frame frame;
          term(*rs.default_def->value, frame, [&](const Value& v) {
            result = v;
            return false;
          });
        }
        break;
      case RuleKind::partial_set: {
        Set out;
        for (const RuleDef* def : rs.defs) {
          Frame frame = new_frame(*def);
          solutions(*def, frame, [&] {
            return term(*def->key, frame, [&](const Value& v) {
              meter_.bytes(kSetSlotBytes);
              out.insert(v);
              return true;
            });
          });
        }
        result = Value(std::move(out));
        break;
      }
      case RuleKind::partial_object: {
        Object out;
        for (const RuleDef* def : rs.defs) {
          Frame frame = new_frame(*def);
          solutions(*def, frame, [&] {
            return term(*def->key, frame, [&](const Value& key) {
              return term(*def->value, frame, [&](const Value& v) {
                meter_.bytes(kObjectSlotBytes);
                auto [it, inserted] = out.emplace(key, v);
                if (!inserted && it->second != v) {
                  fail("object rule " + rs.path + " produced conflicting values for key " +
                       text_for_message(key));
                }
                return true;
              });
            });
          });
        }
        result = Value(std::move(out));
        break;
      }
      case RuleKind::function:
        fail("function " + rs.path + " must be called");
    }
    done_[rs.index] = true;
    cache_[rs.index] = std::move(result);
    return cache_[rs.index] ? &*cache_[rs.index] : nullptr;
  }

  // The answer is written out whole, as JSON and as its text, however much of it is shared: every value
  // in it is charged as visited, and as made by what writing it takes (its JSON node and a few bytes
  // of text) and every string's bytes, against the memory budget too. A walk of its own, not
  // recursion: an answer may nest as deep as its values do.
  void charge_answer(const Value& answer) {
    std::vector<const Value*> pending{&answer};
    while (!pending.empty()) {
      const Value* at = pending.back();
      pending.pop_back();
      charge(1);
      meter_.bytes(sizeof(support::json::Value) + 8);
      switch (at->kind()) {
        case Kind::string:
          meter_.bytes(at->as_string().size());
          break;
        case Kind::array:
          for (const auto& member : at->as_array()) {
            pending.push_back(&member);
          }
          break;
        case Kind::set:
          for (const auto& member : at->as_set()) {
            pending.push_back(&member);
          }
          break;
        case Kind::object:
          for (const auto& [key, member] : at->as_object()) {
            pending.push_back(&key);
            pending.push_back(&member);
          }
          break;
        default:
          break;
      }
    }
  }

 private:
  struct Depth {
    Evaluator& e;
    explicit Depth(Evaluator& evaluator) : e(evaluator) {
      if (++e.depth_ > e.limits_.max_call_depth) {
        fail("evaluation is nested too deeply");
      }
    }
    ~Depth() { --e.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  };

  void step() {
    charge(1);
    guard_stack();
  }

  // A definition's slots, made for every use of it (each call of a function): charged by their bytes.
  Frame new_frame(const RuleDef& def) {
    meter_.bytes(static_cast<std::uint64_t>(def.slot_count) * kArraySlotBytes);
    return Frame(static_cast<std::size_t>(def.slot_count));
  }

  // The parser bounds how deep one rule's evaluation nests and the compiler how long a chain of rules
  // is; this is the last guard, for what they add up to on the thread at hand: every term, literal and
  // rule deepens the native stack (the rest of a body is a continuation), and none goes below the floor.
  void guard_stack() const {
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_) {
      fail("evaluation is nested too deeply");
    }
  }

  // The budget counts work, not only literals: every member a scan visits, every value a built-in
  // reads or writes, every comparison, every operator and every byte made or copied (all through
  // meter_), so that an evaluation's time and memory are bounded by its budget whatever its input.
  void charge(std::uint64_t units) { meter_.steps(units); }

  bool solutions(const RuleDef& def, Frame& frame, Next k) {
    if (def.body) {
      return body(*def.body, 0, frame, k);
    }
    return k();
  }

  // The first branch of an else chain that has a solution gives the values.
  template <typename F>
  void branches(const RuleDef& def, Frame& frame, F&& emit) {
    for (const RuleDef* branch = &def; branch != nullptr; branch = branch->otherwise.get()) {
      bool any = false;
      solutions(*branch, frame, [&] {
        if (branch->value == nullptr) {
          any = true;
          emit(Value(true));
          return true;
        }
        return term(*branch->value, frame, [&](const Value& v) {
          any = true;
          emit(v);
          return true;
        });
      });
      if (any) {
        return;
      }
    }
  }

  // The call nests only while its value is made: the caller's continuation runs after, at the caller's
  // depth, so calls one after another in a body do not add up.
  bool call_function(const RuleSet& rs, const std::vector<Value>& args, Yield k) {
    std::optional<Value> result = function_value(rs, args);
    if (!result) {
      return true;
    }
    return k(*result);
  }

  std::optional<Value> function_value(const RuleSet& rs, const std::vector<Value>& args) {
    Depth depth(*this);
    std::optional<Value> result;
    for (const RuleDef* def : rs.defs) {
      Frame frame = new_frame(*def);
      for (std::size_t i = 0; i < args.size(); ++i) {
        frame[static_cast<std::size_t>(def->params[i]->slot)] = args[i];
      }
      branches(*def, frame, [&](const Value& v) {
        if (!result) {
          result = v;
        } else if (*result != v) {
          fail("function " + rs.path + " produced conflicting values for the same arguments");
        }
      });
    }
    return result;
  }

  // A literal with a single solution is run to its end here, its bindings left in the frame, and the
  // next one starts at the same depth: only literals that may have several solutions run the rest of
  // the body inside them.
  bool body(const Body& b, std::size_t i, Frame& frame, Next k) {
    for (; i < b.literals.size() && b.literals[i].single; ++i) {
      bool holds = false;
      literal(b.literals[i], frame, [&] {
        holds = true;
        return false;
      });
      if (!holds) {
        return true;
      }
    }
    if (i == b.literals.size()) {
      return k();
    }
    return literal(b.literals[i], frame, [&] { return body(b, i + 1, frame, k); });
  }

  bool exists(const Body& b, Frame& frame) {
    bool found = false;
    body(b, 0, frame, [&] {
      found = true;
      return false;
    });
    return found;
  }

  bool literal(const Literal& lit, Frame& frame, Next k) {
    step();
    switch (lit.kind) {
      case LiteralKind::expr:
        return term(*lit.a, frame, [&](const Value& v) { return v.is_false() ? true : k(); });
      case LiteralKind::negation: {
        bool found = false;
        literal(*lit.inner, frame, [&] {
          found = true;
          return false;
        });
        return found ? true : k();
      }
      case LiteralKind::assign:
        return term(*lit.b, frame, [&](const Value& v) {
          frame[static_cast<std::size_t>(lit.a->slot)] = v;
          return k();
        });
      case LiteralKind::unify:
        if (lit.unify_binds != 0) {
          const Term& target = lit.unify_binds == 1 ? *lit.a : *lit.b;
          const Term& source = lit.unify_binds == 1 ? *lit.b : *lit.a;
          return term(source, frame, [&](const Value& v) {
            frame[static_cast<std::size_t>(target.slot)] = v;
            return k();
          });
        }
        return term(*lit.a, frame, [&](const Value& x) {
          return term(*lit.b, frame, [&](const Value& y) { return x == y ? k() : true; });
        });
      case LiteralKind::some_decl:
        return k();
      case LiteralKind::some_in:
        return term(*lit.c, frame, [&](const Value& collection) {
          Value held = collection;
          bool go_on = true;
          iterate(held, [&](const Value& key, const Value& member) {
            step();
            if (lit.a) {
              frame[static_cast<std::size_t>(lit.a->slot)] = key;
            }
            frame[static_cast<std::size_t>(lit.b->slot)] = member;
            go_on = k();
            return go_on;
          });
          return go_on;
        });
      case LiteralKind::every:
        return term(*lit.c, frame, [&](const Value& collection) {
          Value held = collection;
          bool all = true;
          bool is_collection = iterate(held, [&](const Value& key, const Value& member) {
            step();
            if (lit.a) {
              frame[static_cast<std::size_t>(lit.a->slot)] = key;
            }
            frame[static_cast<std::size_t>(lit.b->slot)] = member;
            all = exists(*lit.body, frame);
            return all;
          });
          return is_collection && all ? k() : true;
        });
    }
    return true;
  }

  // A scalar or a name has one value or none, read here in a loop; other members nest.
  bool all(const std::vector<TermPtr>& items, std::size_t i, Frame& frame, std::vector<Value>& acc, Next k) {
    for (; i < items.size(); ++i) {
      const Value* v = simple_value(*items[i], frame);
      if (v == nullptr) {
        break;
      }
      if (v == &undefined_) {
        return true;
      }
      meter_.bytes(kArraySlotBytes);
      acc.resize(i);
      acc.push_back(*v);
    }
    if (i == items.size()) {
      return k();
    }
    return term(*items[i], frame, [&](const Value& v) {
      meter_.bytes(kArraySlotBytes);
      acc.resize(i);
      acc.push_back(v);
      return all(items, i + 1, frame, acc, k);
    });
  }

  bool walk(const Term& ref, std::size_t i, const Value& v, Frame& frame, Yield k) {
    if (i == ref.items.size()) {
      return k(v);
    }
    const Term& seg = *ref.items[i];
    if (seg.binds) {
      Value held = v;
      bool go_on = true;
      iterate(held, [&](const Value& key, const Value& member) {
        step();
        frame[static_cast<std::size_t>(seg.slot)] = key;
        go_on = walk(ref, i + 1, member, frame, k);
        return go_on;
      });
      return go_on;
    }
    return term(seg, frame, [&](const Value& key) {
      const Value* child = lookup(v, key);
      return child == nullptr ? true : walk(ref, i + 1, *child, frame, k);
    });
  }

  // The value of a scalar or a name without a continuation: nullptr for another term, &undefined_ when
  // it has none.
  const Value* simple_value(const Term& t, const Frame& frame) {
    if (t.kind == TermKind::scalar) {
      return &t.value;
    }
    if (t.kind != TermKind::var) {
      return nullptr;
    }
    switch (t.var) {
      case VarKind::local:
        return &frame[static_cast<std::size_t>(t.slot)];
      case VarKind::input:
        return input_ == nullptr ? &undefined_ : input_;
      case VarKind::rule: {
        const Value* v = rule_value(*t.rule);
        return v == nullptr ? &undefined_ : v;
      }
      case VarKind::unresolved:
        break;
    }
    return nullptr;
  }

  // Each kind of term is evaluated by a function of its own, so that a level of nesting costs the
  // frame of the kind it is, not of the largest.
  bool term(const Term& t, Frame& frame, Yield k) {
    guard_stack();
    switch (t.kind) {
      case TermKind::scalar:
        return k(t.value);
      case TermKind::undefined:
        return true;
      case TermKind::var:
        return var(t, frame, k);
      case TermKind::ref:
        return ref(t, frame, k);
      case TermKind::array:
      case TermKind::set:
      case TermKind::object:
        return collection(t, frame, k);
      case TermKind::array_compr:
      case TermKind::set_compr:
      case TermKind::object_compr:
        return comprehension(t, frame, k);
      case TermKind::call:
        return call(t, frame, k);
      case TermKind::binary:
        return binary(t, frame, k);
      case TermKind::negate:
        return negate(t, frame, k);
      case TermKind::membership:
        return membership(t, frame, k);
    }
    return true;
  }

  [[gnu::noinline]] bool var(const Term& t, Frame& frame, Yield k) {
    switch (t.var) {
      case VarKind::local:
        return k(frame[static_cast<std::size_t>(t.slot)]);
      case VarKind::input:
        return input_ == nullptr ? true : k(*input_);
      case VarKind::rule: {
        const Value* v = rule_value(*t.rule);
        return v == nullptr ? true : k(*v);
      }
      case VarKind::unresolved:
        break;
    }
    fail("unresolved variable " + t.name);
  }

  [[gnu::noinline]] bool ref(const Term& t, Frame& frame, Yield k) {
    return term(*t.items[0], frame, [&](const Value& head) {
      const Value* at = &head;
      if (t.path) {
        for (std::size_t i = t.path_from; i < t.path->size(); ++i) {
          step();
          at = lookup(*at, (*t.path)[i]);
          if (at == nullptr) {
            return true;
          }
        }
      }
      return walk(t, 1, *at, frame, k);
    });
  }

  [[gnu::noinline]] bool collection(const Term& t, Frame& frame, Yield k) {
    std::vector<Value> acc;
    if (t.kind == TermKind::array) {
      acc.reserve(t.items.size());
      return all(t.items, 0, frame, acc, [&] {
        meter_.bytes(acc.size() * kArraySlotBytes);
        return k(Value(Array(acc)));
      });
    }
    if (t.kind == TermKind::set) {
      return all(t.items, 0, frame, acc, [&] {
        meter_.bytes(acc.size() * kSetSlotBytes);
        return k(Value(Set(acc.begin(), acc.end())));
      });
    }
    return all(t.items, 0, frame, acc, [&] {
      meter_.bytes(acc.size() / 2 * kObjectSlotBytes);
      Object out;
      for (std::size_t i = 0; i + 1 < acc.size(); i += 2) {
        auto [it, inserted] = out.emplace(acc[i], acc[i + 1]);
        if (!inserted && it->second != acc[i + 1]) {
          fail("object literal has conflicting values for key " + text_for_message(acc[i]));
        }
      }
      return k(Value(std::move(out)));
    });
  }

  [[gnu::noinline]] bool call(const Term& t, Frame& frame, Yield k) {
    std::vector<Value> args;
    args.reserve(t.items.size());
    return all(t.items, 0, frame, args, [&] {
      step();
      if (t.rule != nullptr) {
        return call_function(*t.rule, args, k);
      }
      const std::uint64_t left = limits_.max_steps - std::min(meter_.steps_used(), limits_.max_steps);
      charge(call_cost(*t.builtin, args, left));
      auto out = t.builtin->call(t, args);
      if (!out) {
        return true;
      }
      charge(result_cost(*out));
      meter_.bytes(made_bytes(*out));
      return k(*out);
    });
  }

  [[gnu::noinline]] bool binary(const Term& t, Frame& frame, Yield k) {
    return term(*t.items[0], frame, [&](const Value& a) {
      return term(*t.items[1], frame, [&](const Value& b) {
        // An operator is a step of its own, whatever its operands: a chain of them is as many steps.
        charge(1 + set_members(a) + set_members(b));
        return k(apply(t.op, a, b));
      });
    });
  }

  [[gnu::noinline]] bool negate(const Term& t, Frame& frame, Yield k) {
    return term(*t.items[0], frame, [&](const Value& a) {
      charge(1);
      return k(a.is(Kind::number) ? Value(a.as_number().negated())
                                  : arithmetic(BinaryOp::sub, Value::integer(0), a));
    });
  }

  [[gnu::noinline]] bool membership(const Term& t, Frame& frame, Yield k) {
    std::vector<Value> acc;
    return all(t.items, 0, frame, acc, [&] {
      const Value& collection = acc.back();
      bool found = false;
      if (t.with_key) {
        const Value* member = lookup(collection, acc[0]);
        found = member != nullptr && (collection.is(Kind::set) || *member == acc[1]);
        found = found && (!collection.is(Kind::set) || acc[0] == acc[1]);
      } else if (collection.is(Kind::set)) {
        // A set is ordered: a member is found by its comparisons (each charged), not by a scan.
        step();
        found = collection.as_set().contains(acc[0]);
      } else {
        iterate(collection, [&](const Value&, const Value& member) {
          step();
          found = member == acc[0];
          return !found;
        });
      }
      return k(Value(found));
    });
  }

  // Set operators visit every member of their operands.
  static std::uint64_t set_members(const Value& v) { return v.is(Kind::set) ? v.as_set().size() : 0; }

  template <typename Collection, typename Add>
  Value collect(const Term& t, Frame& frame, Add add) {
    Collection out;
    body(*t.body, 0, frame, [&] {
      return term(*t.items[0], frame, [&](const Value& v) {
        step();
        meter_.bytes(std::is_same_v<Collection, Set> ? kSetSlotBytes : kArraySlotBytes);
        add(out, v);
        return true;
      });
    });
    return Value(std::move(out));
  }

  // Like a call, a comprehension nests only while its value is made.
  [[gnu::noinline]] bool comprehension(const Term& t, Frame& frame, Yield k) {
    return k(comprehension_value(t, frame));
  }

  Value comprehension_value(const Term& t, Frame& frame) {
    Depth depth(*this);
    if (t.kind == TermKind::array_compr) {
      return collect<Array>(t, frame, [](Array& out, const Value& v) { out.push_back(v); });
    }
    if (t.kind == TermKind::set_compr) {
      return collect<Set>(t, frame, [](Set& out, const Value& v) { out.insert(v); });
    }
    Object out;
    body(*t.body, 0, frame, [&] {
      return term(*t.items[0], frame, [&](const Value& key) {
        return term(*t.items[1], frame, [&](const Value& v) {
          step();
          meter_.bytes(kObjectSlotBytes);
          auto [it, inserted] = out.emplace(key, v);
          if (!inserted && it->second != v) {
            fail("object comprehension produced conflicting values for key " + text_for_message(key));
          }
          return true;
        });
      });
    });
    return Value(std::move(out));
  }

  const Value* input_;
  EvalLimits limits_;
  std::uintptr_t stack_floor_ =
      stack_floor(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), limits_.max_stack_bytes);
  const Value undefined_;
  // The patterns it compiles are dropped before the evaluation's count of what it holds closes.
  EvaluationPatterns patterns_;
  Meter& meter_;
  int depth_ = 0;
  std::vector<bool> done_;
  std::vector<std::optional<Value>> cache_;
};

}  // namespace

std::expected<std::optional<RegoAnswer>, std::string> evaluate_rule(const Program& program,
                                                                    const EvalInput& input,
                                                                    const std::string& path,
                                                                    const EvalLimits& limits,
                                                                    RegoAnswerForm form) {
  const RuleSet* rs = program.find(path);
  if (rs == nullptr) {
    return std::nullopt;
  }
  if (rs->kind == RuleKind::function) {
    return std::unexpected(path + " is a function");
  }
  try {
    // One count from the first byte of the input read to the answer written: what the evaluation
    // takes, reading its input included, is held to one bound.
    MeteredWork work({.max_steps = limits.max_steps,
                      .max_bytes = limits.max_bytes,
                      .max_time = limits.max_time,
                      .clock = limits.clock});
    std::optional<Value> made;
    const Value* in = input.value;
    if (input.make) {
      made = input.make();
      in = &*made;
    }
    Evaluator evaluator(program, in, limits, work.meter());
    const Value* v = evaluator.rule_value(*rs);
    if (v == nullptr) {
      return std::nullopt;
    }
    RegoAnswer answer;
    if (v->is(Kind::boolean)) {
      answer.boolean = v->as_bool();
    }
    if (form == RegoAnswerForm::whole) {
      evaluator.charge_answer(*v);
      answer.json = to_json(*v);
      answer.diagnostic = diagnostic(*v);
    } else {
      answer.diagnostic = bounded_diagnostic(*v);
      work.meter().steps(1 + answer.diagnostic.size() / kBytesPerStep);
    }
    return std::optional<RegoAnswer>(std::move(answer));
  } catch (const EvalError& e) {
    return std::unexpected(e.message);
  } catch (const support::AllocationLimitExceeded&) {
    return std::unexpected(std::string(kOutOfMemory));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("evaluation ran out of memory"));
  }
}

}  // namespace ovro_driver_core::rego
