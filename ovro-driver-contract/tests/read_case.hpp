#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "ovro_driver_contract/registry.hpp"

// One reading case: the type, the JSON text, and either "ok " followed by the canonical JSON written
// back, or the exact error text.
struct ReadCase {
  std::string_view type;
  std::string_view json;
  std::string expected;
};

inline std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
  return out << c.type << " <- " << c.json;
}

using CanonicalReader =
    ovro_driver_contract::Read<ovro_driver_contract::Value> (*)(ovro_driver_contract::Value&&);

inline std::string outcome_of(CanonicalReader reader, std::string_view json) {
  auto value = ovro_driver_contract::parse_contract_json(json);
  if (!value) {
    return "unparsable test input: " + value.error();
  }
  auto canonical = reader(std::move(*value));
  if (!canonical) {
    return canonical.error().message;
  }
  return "ok " + canonical->dump();
}

inline std::string read_by_name(const ReadCase& c) {
  const auto* entry = ovro_driver_contract::find_contract_type(c.type);
  if (entry == nullptr || entry->read_canonical == nullptr) {
    return "no reader for " + std::string(c.type);
  }
  return outcome_of(entry->read_canonical, c.json);
}
