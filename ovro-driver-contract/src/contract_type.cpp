#include "ovro_driver_contract/contract_type.hpp"

#include <cstdint>

namespace ovro_driver_contract {
namespace {

constexpr std::string_view kContractPath = "ovro_driver_contract::";
// Marks the identifiers of field-level helpers apart from every contract type path.
constexpr std::string_view kHelperMarker = "schema_with";

std::string expecting(const RecordDesc& type) {
  return "struct " + std::string(type.name);
}

std::string array_expecting(const RecordDesc& type) {
  const auto count = type.fields.size();
  return expecting(type) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::vector<std::string_view> field_keys(const RecordDesc& type) {
  std::vector<std::string_view> keys;
  keys.reserve(type.fields.size());
  for (const auto& f : type.fields) {
    keys.push_back(f.key);
  }
  return keys;
}

bool same_key(std::string_view field, std::string_view key) {
  return field.size() == key.size() && (key.empty() || (field[0] == key[0] && field == key));
}

bool required_on_reading(Presence presence) {
  return presence == Presence::required || presence == Presence::required_nullable;
}

std::optional<DecodeError> read_object_form(const RecordDesc& type, void* record, Node object,
                                            EnumSource source) {
  // Field tables stay small; one bit per field marks the fields already set.
  std::uint64_t seen = 0;
  for (const auto& [key, member] : object.members()) {
    // Length and first byte rule out most fields before their keys are compared.
    std::size_t index = 0;
    while (index < type.fields.size() && !same_key(type.fields[index].key, key)) {
      ++index;
    }
    if (index < type.fields.size()) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0) {
        return duplicate_field(type.fields[index].key);
      }
      seen |= bit;
      if (auto error = type.fields[index].read(record, member, source)) {
        return error;
      }
      continue;
    }
    switch (type.unknown) {
      case UnknownMembers::ignore:
        break;
      case UnknownMembers::reject: {
        const auto keys = field_keys(type);
        return unknown_field(key, keys);
      }
      case UnknownMembers::collect:
        type.collect(record, std::string(key), member);
        break;
    }
  }
  for (std::size_t index = 0; index < type.fields.size(); ++index) {
    if ((seen & (std::uint64_t{1} << index)) == 0 && required_on_reading(type.fields[index].presence)) {
      return missing_field(type.fields[index].key);
    }
  }
  return std::nullopt;
}

std::optional<DecodeError> read_array_form(const RecordDesc& type, void* record, Node array,
                                           EnumSource source) {
  auto element = array.elements().begin();
  const std::size_t count = array.size();
  for (std::size_t index = 0; index < type.fields.size(); ++index) {
    const auto& f = type.fields[index];
    if (index < count) {
      if (auto error = f.read(record, *element++, source)) {
        return error;
      }
      continue;
    }
    if (f.presence == Presence::defaulted) {
      continue;
    }
    return invalid_length(index, array_expecting(type));
  }
  if (count > type.fields.size()) {
    return invalid_length(count, "fewer elements in array");
  }
  return std::nullopt;
}

}  // namespace

std::optional<DecodeError> read_record(const RecordDesc& type, void* record, Node value, EnumSource source) {
  if (value.is_object()) {
    return read_object_form(type, record, value, source);
  }
  if (value.is_array() && type.array_form && type.unknown != UnknownMembers::collect) {
    return read_array_form(type, record, value, source);
  }
  return invalid_type(value, expecting(type));
}

void write_record(const RecordDesc& type, const void* record, Value& out) {
  out = Value::object();
  for (const auto& f : type.fields) {
    f.write(record, out, f.key);
    // An absent value is left out, except where absence is an error: there it is written as null.
    if (required_on_reading(f.presence) && !out.contains(f.key)) {
      out[std::string(f.key)] = nullptr;
    }
  }
  if (type.write_remainder != nullptr) {
    type.write_remainder(record, out);
  }
}

SchemaIdentity record_identity(const RecordDesc& type) {
  std::string id = type.module.empty() ? std::string(type.name)
                                       : std::string(kContractPath) + std::string(type.module) +
                                             "::" + std::string(type.name);
  return {std::string(type.name), std::move(id), false};
}

Value record_schema_body(ContractSchemaGenerator& generator, const RecordDesc& type) {
  if (type.schema_body != nullptr) {
    return type.schema_body(generator);
  }
  Value schema = Value::object();
  schema["type"] = "object";
  if (type.unknown == UnknownMembers::reject) {
    schema["additionalProperties"] = false;
  }
  for (const auto& f : type.fields) {
    Value property = f.helper != nullptr ? helper_schema(generator, *f.helper) : f.schema(generator);
    insert_schema_description(property, f.description);
    if (f.publish_default) {
      property["default"] = f.default_value();
    }
    const bool listed = required_on_reading(f.presence) || f.schema_required;
    insert_schema_property(schema, f.key, !listed, std::move(property));
  }
  insert_schema_description(schema, type.description);
  // The remainder map merges in as a map from text to any value: every other member is admitted.
  if (type.unknown == UnknownMembers::collect) {
    schema["additionalProperties"] = true;
  }
  return schema;
}

Read<std::size_t> enum_variant_index(const EnumDesc& type, std::string_view name) {
  for (std::size_t i = 0; i < type.accepted.size(); ++i) {
    if (type.accepted[i] == name) {
      return type.accepted_index[i];
    }
  }
  return std::unexpected(unknown_variant(name, type.accepted));
}

Read<std::size_t> read_enum_index(const EnumDesc& type, Node value, EnumSource source) {
  if (value.is_string()) {
    return enum_variant_index(type, value.as_string());
  }
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  if (value.size() != 1) {
    return std::unexpected(invalid_value(value, "map with a single key"));
  }
  const auto member = *value.members().begin();
  auto index = enum_variant_index(type, member.key);
  if (!index) {
    return index;
  }
  const Node unit = member.value;
  const bool empty_map = source == EnumSource::buffered && unit.is_object() && unit.empty();
  if (!unit.is_null() && !empty_map) {
    return std::unexpected(invalid_type(unit, "unit"));
  }
  return index;
}

SchemaIdentity enum_identity(const EnumDesc& type) {
  return {std::string(type.name),
          std::string(kContractPath) + std::string(type.module) + "::" + std::string(type.name), false};
}

Value enum_schema_body(const EnumDesc& type) {
  Value schema = Value::object();
  if (type.form == EnumSchemaForm::documented_constants) {
    Value alternatives = Value::array();
    for (std::size_t i = 0; i < type.values.size(); ++i) {
      Value alternative = Value::object();
      alternative["type"] = "string";
      alternative["const"] = std::string(type.values[i]);
      insert_schema_description(alternative,
                                i < type.value_descriptions.size() ? type.value_descriptions[i] : "");
      alternatives.push_back(std::move(alternative));
    }
    schema["oneOf"] = std::move(alternatives);
  } else {
    schema["type"] = "string";
    Value names = Value::array();
    for (auto name : type.values) {
      names.push_back(std::string(name));
    }
    schema["enum"] = std::move(names);
  }
  insert_schema_description(schema, type.description);
  return schema;
}

SchemaIdentity helper_identity(const SchemaHelper& helper) {
  return {std::string(helper.name),
          std::string(kHelperMarker) + "/" + std::string(kContractPath) + std::string(helper.module) + "/" +
              std::string(helper.name),
          true};
}

Value helper_schema(ContractSchemaGenerator& generator, const SchemaHelper& helper) {
  auto build = [](ContractSchemaGenerator& g, const void* context) {
    const auto& h = *static_cast<const SchemaHelper*>(context);
    return h.build != nullptr ? h.build(g) : Value::parse(h.fragment);
  };
  return generator.schema_for_use(helper_identity(helper), SchemaBody{build, &helper});
}

namespace detail {

SchemaIdentity primitive_identity(std::string_view name) {
  return {std::string(name), std::string(name), true};
}

Value primitive_schema(std::string_view name) {
  if (name == kBoolean) {
    return Value{{"type", "boolean"}};
  }
  if (name == kString) {
    return Value{{"type", "string"}};
  }
  if (name == kUint32 || name == kUint64) {
    return Value{{"type", "integer"}, {"format", std::string(name)}, {"minimum", 0}};
  }
  if (name == kInt32 || name == kInt64) {
    return Value{{"type", "integer"}, {"format", std::string(name)}};
  }
  if (name == kDouble) {
    return Value{{"type", "number"}, {"format", "double"}};
  }
  return Value(true);
}

}  // namespace detail

}  // namespace ovro_driver_contract
