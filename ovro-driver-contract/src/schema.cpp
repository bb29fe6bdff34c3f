#include "ovro_driver_contract/schema.hpp"

#include <array>

namespace ovro_driver_contract {
namespace {

bool is_schema(const Value& value) {
  return value.is_object() || value.is_boolean();
}

void walk_subschemas(Value& schema, void (*callback)(Value&)) {
  callback(schema);
  if (!schema.is_object()) {
    return;
  }
  static constexpr std::array<std::string_view, 8> kSingle = {
      "if", "not", "then", "else", "contains", "propertyNames", "additionalItems", "additionalProperties"};
  static constexpr std::array<std::string_view, 4> kArrays = {"allOf", "anyOf", "oneOf", "prefixItems"};
  static constexpr std::array<std::string_view, 4> kMaps = {"$defs", "definitions", "properties",
                                                            "patternProperties"};
  for (auto& [name, value] : schema.items()) {
    const std::string_view keyword = name;
    auto in = [&](const auto& list) {
      for (auto k : list) {
        if (k == keyword) {
          return true;
        }
      }
      return false;
    };
    if (in(kSingle)) {
      if (is_schema(value)) {
        walk_subschemas(value, callback);
      }
    } else if (in(kArrays) || (keyword == "items" && value.is_array())) {
      if (value.is_array()) {
        for (auto& element : value) {
          if (is_schema(element)) {
            walk_subschemas(element, callback);
          }
        }
      }
    } else if (keyword == "items") {
      if (is_schema(value)) {
        walk_subschemas(value, callback);
      }
    } else if (in(kMaps)) {
      if (value.is_object()) {
        for (auto& [member_name, member] : value.items()) {
          (void)member_name;
          if (is_schema(member)) {
            walk_subschemas(member, callback);
          }
        }
      }
    }
  }
}

// JSON Pointer token escaping, then percent-encoding of what a URI fragment may not hold as it is.
std::string escape_reference_token(std::string_view name) {
  static constexpr std::string_view kFragmentSafe = "-._~!$&'()*+,;=:@/?";
  std::string out;
  for (char ch : name) {
    std::string piece;
    if (ch == '~') {
      piece = "~0";
    } else if (ch == '/') {
      piece = "~1";
    } else {
      piece.assign(1, ch);
    }
    for (char p : piece) {
      const auto byte = static_cast<unsigned char>(p);
      const bool alnum =
          (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
      if (alnum || kFragmentSafe.find(p) != std::string_view::npos) {
        out += p;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
  }
  return out;
}

std::string unescape_pointer_token(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += token[i];
    }
  }
  return out;
}

std::string_view trim_definitions_path(std::string_view path) {
  if (path.starts_with('#')) {
    path.remove_prefix(1);
  }
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  return path;
}

void place_definitions(Value& root, std::string_view path, std::map<std::string, Value> definitions) {
  path = trim_definitions_path(path);
  if (!path.starts_with('/')) {
    return;
  }
  Value* target = &root;
  if (path != "/") {
    std::string_view rest = path.substr(1);
    while (true) {
      const auto slash = rest.find('/');
      auto& members = target->get_ref<Value::object_t&>();
      auto next = members.try_emplace(unescape_pointer_token(rest.substr(0, slash)), Value::object()).first;
      if (!next->second.is_object()) {
        return;
      }
      target = &next->second;
      if (slash == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(slash + 1);
    }
  }
  for (auto& [name, schema] : definitions) {
    (*target)[name] = std::move(schema);
  }
}

}  // namespace

void ContractSchemaTransform::run(Value& schema) const {
  if (callback != nullptr) {
    walk_subschemas(schema, callback);
  }
}

ContractSchemaSettings ContractSchemaSettings::for_tool_schemas() {
  ContractSchemaSettings settings;
  settings.definitions_path = "/$defs";
  settings.meta_schema.reset();
  settings.transforms = {numeric_format_transform()};
  settings.inline_subschemas = true;
  settings.contract = ContractDirection::reading;
  settings.untagged_variant_titles = false;
  return settings;
}

std::string ContractSchemaGenerator::allocate_definition_name(const Key& key,
                                                              const std::string& schema_name) {
  if (auto found = name_table_.find(key); found != name_table_.end()) {
    return found->second;
  }
  std::string name = schema_name;
  for (int counter = 2; used_names_.contains(name); ++counter) {
    name = schema_name + std::to_string(counter);
  }
  used_names_.insert(name);
  name_table_.emplace(key, name);
  return name;
}

std::string ContractSchemaGenerator::reference_to(const std::string& definition_name) const {
  return "#" + std::string(trim_definitions_path(settings_.definitions_path)) + "/" +
         escape_reference_token(definition_name);
}

Value ContractSchemaGenerator::schema_for_use(const SchemaIdentity& type, SchemaBody body) {
  const Key key = key_of(type);
  const bool by_reference = !type.always_inline && (!settings_.inline_subschemas || pending_.contains(key));
  if (!by_reference) {
    const bool added = pending_.insert(key).second;
    Value schema = body.build(*this, body.context);
    if (added) {
      pending_.erase(key);
    }
    return schema;
  }
  if (!root_stack_.empty() && root_stack_.back() == key) {
    return Value{{"$ref", "#"}};
  }
  const std::string name = allocate_definition_name(key, type.name);
  std::string reference = reference_to(name);
  if (!definitions_.contains(name)) {
    definitions_[name] = false;
    const bool added = pending_.insert(key).second;
    Value schema = body.build(*this, body.context);
    if (added) {
      pending_.erase(key);
    }
    definitions_[name] = std::move(schema);
  }
  return Value{{"$ref", std::move(reference)}};
}

Value ContractSchemaGenerator::build_root_schema(const SchemaIdentity& type, SchemaBody body) && {
  const Key key = key_of(type);
  root_stack_.push_back(key);
  const bool added = pending_.insert(key).second;
  Value schema = body.build(*this, body.context);
  if (added) {
    pending_.erase(key);
  }
  if (schema.is_boolean()) {
    schema = schema.get<bool>() ? Value::object() : Value{{"not", Value::object()}};
  }
  if (!schema.contains("title")) {
    schema["title"] = type.name;
  }
  if (auto meta = std::exchange(settings_.meta_schema, std::nullopt)) {
    schema["$schema"] = std::move(*meta);
  }
  auto definitions = std::exchange(definitions_, {});
  if (!definitions.empty()) {
    place_definitions(schema, settings_.definitions_path, std::move(definitions));
  }
  for (const auto& transform : settings_.transforms) {
    transform.run(schema);
  }
  return schema;
}

void add_null_alternative(Value& schema) {
  if (schema.is_boolean()) {
    if (!schema.get<bool>()) {
      schema = Value{{"type", "null"}};
    }
    return;
  }
  if (!schema.is_object()) {
    return;
  }
  auto admits_null = [](const Value& alternative) {
    if (!alternative.is_object() || !alternative.contains("type")) {
      return false;
    }
    const Value& type = alternative["type"];
    if (type.is_string()) {
      return type == "null";
    }
    if (type.is_array()) {
      for (const auto& t : type) {
        if (t == "null") {
          return true;
        }
      }
    }
    return false;
  };
  if (schema.size() == 1 && schema.contains("anyOf") && schema["anyOf"].is_array() &&
      !schema["anyOf"].empty()) {
    for (const auto& alternative : schema["anyOf"]) {
      if (admits_null(alternative)) {
        return;
      }
    }
  }
  if (schema.empty()) {
    return;
  }
  for (const char* keyword : {"if", "allOf", "anyOf", "oneOf", "$ref"}) {
    if (schema.contains(keyword)) {
      Value wrapped = Value::object();
      wrapped["anyOf"] = Value::array({std::move(schema), Value{{"type", "null"}}});
      schema = std::move(wrapped);
      return;
    }
  }
  if (auto type = schema.find("type"); type != schema.end()) {
    if (type->is_string()) {
      if (*type != "null") {
        *type = Value::array({*type, "null"});
      }
    } else if (type->is_array()) {
      bool has_null = false;
      for (const auto& t : *type) {
        has_null = has_null || t == "null";
      }
      if (!has_null) {
        type->push_back("null");
      }
    }
  }
  if (auto constant = schema.find("const"); constant != schema.end()) {
    if (!constant->is_null()) {
      Value values = Value::array({*constant, nullptr});
      schema.erase("const");
      schema["enum"] = std::move(values);
    }
  } else if (auto values = schema.find("enum"); values != schema.end() && values->is_array()) {
    bool has_null = false;
    for (const auto& v : *values) {
      has_null = has_null || v.is_null();
    }
    if (!has_null) {
      values->push_back(nullptr);
    }
  }
}

void insert_schema_property(Value& schema, std::string_view name, bool optional, Value property) {
  const std::string key(name);
  schema["properties"][key] = std::move(property);
  if (!optional) {
    schema["required"].push_back(key);
  }
}

void insert_schema_description(Value& schema, std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (schema.is_boolean()) {
    schema = schema.get<bool>() ? Value::object() : Value{{"not", Value::object()}};
  }
  schema["description"] = std::string(text);
}

void insert_schema_type_keyword(Value& schema, std::string_view type, std::string_view keyword, Value value) {
  if (!schema.is_object() || !schema.contains("type")) {
    return;
  }
  const Value& declared = schema["type"];
  bool matches = declared.is_string() && declared.get_ref<const std::string&>() == type;
  if (declared.is_array()) {
    for (const auto& t : declared) {
      matches = matches || (t.is_string() && t.get_ref<const std::string&>() == type);
    }
  }
  if (matches) {
    schema[std::string(keyword)] = std::move(value);
  }
}

void apply_variant_tag(Value& variant, std::string_view tag_key, std::string_view tag) {
  if (!variant.is_object()) {
    variant = Value::object();
  }
  variant["type"] = "object";
  variant["properties"][std::string(tag_key)] = Value{{"type", "string"}, {"const", std::string(tag)}};
  Value& required = variant["required"];
  if (!required.is_array()) {
    required = Value::array();
  }
  required.insert(required.begin(), std::string(tag_key));
}

void drop_numeric_format(Value& schema) {
  if (!schema.is_object()) {
    return;
  }
  auto format = schema.find("format");
  if (format != schema.end() && format->is_string() &&
      (*format == "uint32" || *format == "uint64" || *format == "double")) {
    schema.erase(format);
  }
}

ContractSchemaTransform numeric_format_transform() {
  return ContractSchemaTransform{&drop_numeric_format};
}

void normalize_tool_input_schema(Value& schema) {
  if (schema.is_array()) {
    for (auto& element : schema) {
      normalize_tool_input_schema(element);
    }
    return;
  }
  if (!schema.is_object()) {
    return;
  }
  schema.erase("title");
  if (auto type = schema.find("type"); type != schema.end() && *type == "object") {
    if (!schema.contains("properties")) {
      schema["properties"] = Value::object();
    }
    if (!schema.contains("required")) {
      schema["required"] = Value::array();
    }
    if (!schema.contains("additionalProperties")) {
      schema["additionalProperties"] = true;
    }
  }
  for (auto& [name, value] : schema.items()) {
    (void)name;
    normalize_tool_input_schema(value);
  }
}

void strip_output_schema_annotations(Value& schema) {
  if (schema.is_array()) {
    for (auto& element : schema) {
      strip_output_schema_annotations(element);
    }
    return;
  }
  if (!schema.is_object()) {
    return;
  }
  schema.erase("title");
  schema.erase("description");
  for (auto& [name, value] : schema.items()) {
    if ((name == "properties" || name == "patternProperties") && value.is_object()) {
      for (auto& [property, property_schema] : value.items()) {
        (void)property;
        strip_output_schema_annotations(property_schema);
      }
    } else {
      strip_output_schema_annotations(value);
    }
  }
}

void finish_tool_output_schema(Value& schema, bool additional_properties) {
  if (!schema.is_object()) {
    return;
  }
  schema["additionalProperties"] = additional_properties;
  if (!schema.contains("properties")) {
    schema["properties"] = Value::object();
  }
}

}  // namespace ovro_driver_contract
