#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_contract/decode.hpp"

namespace ovro_driver_contract {

// Which form of a type the schemas describe. Under the reading contract a field with a default is
// not required.
enum class ContractDirection : std::uint8_t { reading, writing };

// A rewrite run over a finished root schema: the callback is applied to the root and then to every
// nested schema below the schema keywords, each node before the nodes below it.
struct ContractSchemaTransform {
  void (*callback)(Value& schema) = nullptr;
  void run(Value& schema) const;
};

struct ContractSchemaSettings {
  std::string definitions_path = "/$defs";
  std::optional<std::string> meta_schema;
  std::vector<ContractSchemaTransform> transforms;
  bool inline_subschemas = false;
  ContractDirection contract = ContractDirection::reading;
  bool untagged_variant_titles = false;

  // The settings of every published tool schema: definitions under "/$defs", no "$schema", the
  // numeric-format transform, nested types inlined, the reading contract.
  static ContractSchemaSettings for_tool_schemas();
};

// What the generator knows of a type: its schema name (the definition name should it ever need one),
// its schema identifier (half of the type key) and whether it is always written in place.
struct SchemaIdentity {
  std::string name;
  std::string id;
  bool always_inline = false;
};

class ContractSchemaGenerator;

// A type's schema body. The context points at the type's own description table.
struct SchemaBody {
  Value (*build)(ContractSchemaGenerator& generator, const void* context) = nullptr;
  const void* context = nullptr;
};

class ContractSchemaGenerator {
 public:
  explicit ContractSchemaGenerator(ContractSchemaSettings settings) : settings_(std::move(settings)) {}

  const ContractSchemaSettings& settings() const { return settings_; }

  // The schema of one use of a type: its body in place, or a reference to a shared definition when the
  // type is met again inside its own schema (or always, with inlining off).
  Value schema_for_use(const SchemaIdentity& type, SchemaBody body);

  // The root schema of a type: its body as an object with "title", "$schema" from the settings, the
  // collected definitions under the definitions path, then every transform. Consumes the generator.
  Value build_root_schema(const SchemaIdentity& type, SchemaBody body) &&;

  const std::map<std::string, Value>& definitions() const { return definitions_; }

 private:
  using Key = std::pair<std::string, ContractDirection>;

  Key key_of(const SchemaIdentity& type) const { return {type.id, settings_.contract}; }
  std::string allocate_definition_name(const Key& key, const std::string& schema_name);
  std::string reference_to(const std::string& definition_name) const;

  ContractSchemaSettings settings_;
  std::vector<Key> root_stack_;
  std::set<Key> pending_;
  std::map<std::string, Value> definitions_;
  std::map<Key, std::string> name_table_;
  std::set<std::string> used_names_;
};

// Makes a schema also accept null: {"anyOf": [S, {"type": "null"}]} for combinators and references,
// otherwise "null" joins "type" and a "const" or "enum".
void add_null_alternative(Value& schema);

// Sets "properties".<name>; unless optional, appends the name to "required".
void insert_schema_property(Value& schema, std::string_view name, bool optional, Value property);
// Sets "description" when the text is not empty.
void insert_schema_description(Value& schema, std::string_view text);
// Adds a keyword only when the schema's "type" is (or lists) the given type name.
void insert_schema_type_keyword(Value& schema, std::string_view type, std::string_view keyword, Value value);

// Tags one variant of an internally tagged union: "type" becomes "object", the tag property holds the
// variant's name as a constant, and the tag goes first in "required".
void apply_variant_tag(Value& variant, std::string_view tag_key, std::string_view tag);

// Removes "format" when it is exactly "uint32", "uint64" or "double".
void drop_numeric_format(Value& schema);
ContractSchemaTransform numeric_format_transform();

// The last step of a published input schema: no "title" anywhere, and every node whose "type" is
// "object" completed with "properties", "required" and "additionalProperties" true where absent.
void normalize_tool_input_schema(Value& schema);
// Output schemas carry no "title" or "description" at any depth; property names are kept.
void strip_output_schema_annotations(Value& schema);
// The output procedure's last step: the root's "additionalProperties" and "properties".
void finish_tool_output_schema(Value& schema, bool additional_properties);

}  // namespace ovro_driver_contract
