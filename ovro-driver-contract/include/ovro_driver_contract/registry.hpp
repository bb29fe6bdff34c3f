#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ovro_driver_contract/decode.hpp"

namespace ovro_driver_contract {

// How a type's schema is published: as a tool input, as a tool output (open or closed at the root),
// or, for a type that only appears inside others, as the root schema the contract's settings give it.
enum class SchemaRole : std::uint8_t { nested, input, output, none };

struct SchemaIdentity;

struct ContractTypeEntry {
  std::string_view name;  // the type's schema name
  SchemaIdentity (*identity)() = nullptr;
  bool enumeration = false;
  // Reads the value as the type and writes it back in canonical form; null when the type is not read.
  Read<Value> (*read_canonical)(Value&& value) = nullptr;
  Value (*published_schema)() = nullptr;  // null when the type has no schema of its own
  SchemaRole role = SchemaRole::none;
};

std::span<const ContractTypeEntry> contract_types();
const ContractTypeEntry* find_contract_type(std::string_view name);

// The published schema of a type, or of a tool (an object with "input", "output" and, where the tool
// has one, "error"). None when the name is unknown or a part of the tool is not described.
std::optional<Value> published_schema_by_name(std::string_view name);

}  // namespace ovro_driver_contract
