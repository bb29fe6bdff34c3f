#pragma once

// The compiled form of a set of modules: their syntax trees with every name resolved, and the rules
// grouped by path across modules, so rules of one package written in several files merge.

#include <cstddef>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "rego/rego_ast.hpp"

namespace ovro_driver_core::rego {

struct RuleSet {
  std::string path;    // "data.ovro.policy.allow"
  std::string module;  // where the rule is first defined
  Position position;
  RuleKind kind = RuleKind::complete;
  std::size_t arity = 0;
  std::vector<const RuleDef*> defs;  // in module order, then file order
  const RuleDef* default_def = nullptr;
  std::size_t index = 0;  // the rule's slot in an evaluation's cache
  std::vector<const RuleSet*> uses;
};

struct Program {
  std::vector<Module> modules;
  std::vector<std::unique_ptr<RuleSet>> rules;
  std::unordered_map<std::string, const RuleSet*> by_path;
  std::set<std::string> package_prefixes;  // "data.a" and "data.a.b" for package a.b

  const RuleSet* find(const std::string& path) const {
    auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : it->second;
  }
};

struct CompileError {
  std::string message;  // begins with the module's name, line and column
  std::string module;   // the module at fault
};

// Resolves names across the whole set, checks that every variable has a value where it is read, finds
// the built-ins and refuses recursion and clashing definitions. The set is walked in the order given,
// and the first fault met is the one reported.
std::expected<std::shared_ptr<const Program>, CompileError> compile(std::vector<Module> modules);

}  // namespace ovro_driver_core::rego
