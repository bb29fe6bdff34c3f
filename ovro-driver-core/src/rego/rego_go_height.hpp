#pragma once

// The height of the parse tree the language's regexp syntax (Go's regexp/syntax) builds for a pattern,
// which Go refuses past 1,000 levels ("expression nests too deeply"). The tree is built as Go's parser
// builds it, node by node: literal runs, classes, repetitions, captures, concatenations and
// alternations, a non-capturing group's members merged into the expression around it, single
// characters alternated with one another merged into a class, and the alternatives of an alternation
// factored as Go factors them (a common literal prefix, then a common leading class, taken out in
// front of the alternation of what follows: `a|ab` is a then (empty or b), a level higher).

#include <cstddef>
#include <string_view>

namespace ovro_driver_core::rego {

// The tree's height, every node counted (a literal run or a class is 1, each operator one more than
// its highest member); a pattern Go could not parse gets some height, RE2 refusing it anyway. Where
// the count cannot follow Go exactly (a class written differently from an equal one, a prefix factored
// more than kMaxFactorDepth levels deep) it counts higher than Go, never lower.
std::size_t go_tree_height(std::string_view pattern);

// Levels of alternatives factored inside one another that the count follows, each a frame of the
// factoring on the evaluating thread's stack; past them a pattern is counted past any height (as if
// refused by Go: 129 alternatives, each the one before it and one more character, are refused so).
inline constexpr std::size_t kMaxFactorDepth = 128;

}  // namespace ovro_driver_core::rego
