#pragma once

// Sameness of values read twice, for the fuzz targets' properties. It is the readers' typed equality
// (1, 1.0 and "1" differ; a signed and an unsigned integer of the same value are equal) except that a
// NaN is the same as a NaN at the same place: a reader that reads `.nan` twice reads the same value,
// though the two never compare equal as numbers.

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace fuzz {

inline bool same_value(const support::json::Value& a, const support::json::Value& b) {
  using support::json::Value;
  // Walked with an explicit list of pairs still to compare, so no nesting depth can exhaust the stack.
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_number_float() && y->is_number_float() && std::isnan(x->get<double>()) &&
        std::isnan(y->get<double>())) {
      continue;
    }
    if (x->is_array() && y->is_array()) {
      if (x->size() != y->size()) {
        return false;
      }
      for (std::size_t i = 0; i < x->size(); ++i) {
        pending.emplace_back(&(*x)[i], &(*y)[i]);
      }
      continue;
    }
    if (x->is_object() && y->is_object()) {
      if (x->size() != y->size()) {
        return false;
      }
      for (auto ix = x->begin(), iy = y->begin(); ix != x->end(); ++ix, ++iy) {
        if (ix.key() != iy.key()) {
          return false;
        }
        pending.emplace_back(&ix.value(), &iy.value());
      }
      continue;
    }
    if (!support::json::typed_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzz
