#pragma once

// The table engine of the tool contract. Each record and enumeration is described once, in one table
// of fields or names; the reader, the writer and the schema body are driven from that table.
//
// A record is a plain struct (defaults as member initializers) plus, in its module's source file:
//   constexpr FieldDesc kFields[] = {
//       field<&ActionEvidence::kind>("kind", Presence::required),
//       field<&ActionEvidence::detail>("detail", Presence::defaulted, {.description = "..."}),
//   };
//   constexpr RecordDesc kDesc{.name = "ActionEvidence", .module = "outputs",
//                              .unknown = UnknownMembers::reject, .fields = kFields};
//   const RecordDesc& contract_record(std::type_identity<ActionEvidence>) { return kDesc; }
// with the lookup declared beside the struct. The field's C++ type gives its value reader, writer and
// schema (optional values are nullable, vectors are lists); a helper replaces the schema. Types whose
// JSON is not their fields (tagged unions, flattened parts) specialise Codec<T> by hand.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ovro_driver_contract/decode.hpp"
#include "ovro_driver_contract/schema.hpp"

namespace ovro_driver_contract {

// How a field reads when its member is absent. Null is a value of its own: it gives none for a field
// held as an optional value, and is otherwise read like any other value.
enum class Presence : std::uint8_t {
  required,           // absent: missing-field error
  optional,           // absent: none; the array form still needs the element
  defaulted,          // absent: the default, also at the end of the array form
  required_nullable,  // absent: missing-field error; null gives none
};

// Where the enumeration is read from. Inside the flattened session part of a start-session reply the
// object form also takes an empty object as its value.
enum class EnumSource : std::uint8_t { value, buffered };

// What a record does with an object member it does not declare.
enum class UnknownMembers : std::uint8_t { ignore, reject, collect };

// A field-level schema helper: a fixed fragment, always written in place. `fragment` is JSON text.
struct SchemaHelper {
  std::string_view module = {};
  std::string_view name = {};
  std::string_view fragment = {};
  Value (*build)(ContractSchemaGenerator&) = nullptr;  // for the one helper that asks the generator
};

struct FieldDesc {
  std::string_view key = {};
  Presence presence = Presence::required;
  std::string_view description = {};
  const SchemaHelper* helper = nullptr;
  bool publish_default = false;  // the schema carries "default": the field's default written as JSON
  // The schema lists the field as required although the reader takes it absent: a schema-valid value
  // carries it, as null when there is nothing to say.
  bool schema_required = false;
  std::optional<DecodeError> (*read)(void* record, Node value, EnumSource source) = nullptr;
  void (*write)(const void* record, Value& object, std::string_view key) = nullptr;
  Value (*schema)(ContractSchemaGenerator&) = nullptr;
  Value (*default_value)() = nullptr;
};

struct RecordDesc {
  std::string_view name = {};
  std::string_view module = {};  // empty for a type whose schema identifier is its bare name
  std::string_view description = {};
  UnknownMembers unknown = UnknownMembers::ignore;
  bool array_form = true;
  std::span<const FieldDesc> fields = {};
  // A collecting record keeps undeclared members in its remainder map.
  void (*collect)(void* record, std::string key, Node value) = nullptr;
  void (*write_remainder)(const void* record, Value& object) = nullptr;
  // Hand-written schema body, for a type whose schema is not its fields.
  Value (*schema_body)(ContractSchemaGenerator&) = nullptr;
};

enum class EnumSchemaForm : std::uint8_t {
  string_enum,          // {"type": "string", "enum": [names]}
  documented_constants  // {"oneOf": [{"const", "description", "type"}...]}
};

struct EnumDesc {
  std::string_view name = {};
  std::string_view module = {};
  std::span<const std::string_view> values = {};      // declaration order; written names
  std::span<const std::string_view> accepted = {};    // names read, in the order the errors list them
  std::span<const std::uint8_t> accepted_index = {};  // value index of each accepted name
  EnumSchemaForm form = EnumSchemaForm::string_enum;
  std::string_view description = {};
  std::span<const std::string_view> value_descriptions = {};
};

// The generic engine, over the type-erased tables.
// Buffered reading passes its enumeration rule down to every field.
std::optional<DecodeError> read_record(const RecordDesc& type, void* record, Node value,
                                       EnumSource source = EnumSource::value);
void write_record(const RecordDesc& type, const void* record, Value& out);
Value record_schema_body(ContractSchemaGenerator& generator, const RecordDesc& type);
SchemaIdentity record_identity(const RecordDesc& type);

Read<std::size_t> read_enum_index(const EnumDesc& type, Node value, EnumSource source = EnumSource::value);
// Matches one name against the accepted names (exact bytes).
Read<std::size_t> enum_variant_index(const EnumDesc& type, std::string_view name);
Value enum_schema_body(const EnumDesc& type);
SchemaIdentity enum_identity(const EnumDesc& type);

SchemaIdentity helper_identity(const SchemaHelper& helper);
Value helper_schema(ContractSchemaGenerator& generator, const SchemaHelper& helper);

// Types plug in through argument-dependent lookup:
//   const RecordDesc& contract_record(std::type_identity<T>);
//   const EnumDesc& contract_enum(std::type_identity<E>);
template <class T>
concept ContractRecord = requires {
  { contract_record(std::type_identity<T>{}) } -> std::same_as<const RecordDesc&>;
};
template <class T>
concept ContractEnum = requires {
  { contract_enum(std::type_identity<T>{}) } -> std::same_as<const EnumDesc&>;
};

template <class T>
struct Codec;

template <class T>
Read<T> read(Node value) {
  return Codec<T>::read(value);
}
// A value is read through a document copy of it: one reader for both.
template <class T>
Read<T> read(const Value& value) {
  const Document document(value);
  return Codec<T>::read(document.root());
}
template <class T>
Value write(const T& value) {
  return Codec<T>::write(value);
}
// The schema of one use of T, through the registration step.
template <class T>
Value schema_for_use(ContractSchemaGenerator& generator) {
  return generator.schema_for_use(Codec<T>::identity(), SchemaBody{&Codec<T>::body, nullptr});
}
// T's root schema under the generator's settings.
template <class T>
Value build_root_schema(ContractSchemaGenerator generator) {
  return std::move(generator).build_root_schema(Codec<T>::identity(), SchemaBody{&Codec<T>::body, nullptr});
}

// The published input schema of a tool input type.
template <class T>
Value tool_input_schema() {
  Value schema = build_root_schema<T>(ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
  normalize_tool_input_schema(schema);
  return schema;
}
// The published output (or error) schema of a tool output type.
template <class T>
Value tool_output_schema(bool additional_properties) {
  Value schema = build_root_schema<T>(ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
  strip_output_schema_annotations(schema);
  finish_tool_output_schema(schema, additional_properties);
  return schema;
}

namespace detail {

Value primitive_schema(std::string_view name);
SchemaIdentity primitive_identity(std::string_view name);

template <class T, std::string_view const& Name>
struct PrimitiveCodec {
  static SchemaIdentity identity() { return primitive_identity(Name); }
  static Value body(ContractSchemaGenerator&, const void*) { return primitive_schema(Name); }
};

inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kUint32 = "uint32";
inline constexpr std::string_view kUint64 = "uint64";
inline constexpr std::string_view kInt32 = "int32";
inline constexpr std::string_view kInt64 = "int64";
inline constexpr std::string_view kDouble = "double";
inline constexpr std::string_view kAnyValue = "AnyValue";

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace detail

template <>
struct Codec<bool> : detail::PrimitiveCodec<bool, detail::kBoolean> {
  static Read<bool> read(Node v, EnumSource = EnumSource::value) { return read_bool_value(v); }
  static Value write(bool v) { return v; }
};
template <>
struct Codec<std::string> : detail::PrimitiveCodec<std::string, detail::kString> {
  static Read<std::string> read(Node v, EnumSource = EnumSource::value) { return read_string_value(v); }
  static Value write(const std::string& v) { return v; }
};
template <>
struct Codec<std::uint32_t> : detail::PrimitiveCodec<std::uint32_t, detail::kUint32> {
  static Read<std::uint32_t> read(Node v, EnumSource = EnumSource::value) { return read_u32_value(v); }
  static Value write(std::uint32_t v) { return v; }
};
template <>
struct Codec<std::uint64_t> : detail::PrimitiveCodec<std::uint64_t, detail::kUint64> {
  static Read<std::uint64_t> read(Node v, EnumSource = EnumSource::value) { return read_u64_value(v); }
  static Value write(std::uint64_t v) { return v; }
};
template <>
struct Codec<std::int32_t> : detail::PrimitiveCodec<std::int32_t, detail::kInt32> {
  static Read<std::int32_t> read(Node v, EnumSource = EnumSource::value) { return read_i32_value(v); }
  static Value write(std::int32_t v) { return v; }
};
template <>
struct Codec<std::int64_t> : detail::PrimitiveCodec<std::int64_t, detail::kInt64> {
  static Read<std::int64_t> read(Node v, EnumSource = EnumSource::value) { return read_i64_value(v); }
  static Value write(std::int64_t v) { return v; }
};
template <>
struct Codec<double> : detail::PrimitiveCodec<double, detail::kDouble> {
  static Read<double> read(Node v, EnumSource = EnumSource::value) { return read_f64_value(v); }
  static Value write(double v) { return v; }
};
// A field kept whole: any JSON value, null included.
template <>
struct Codec<Value> : detail::PrimitiveCodec<Value, detail::kAnyValue> {
  static Read<Value> read(Node v, EnumSource = EnumSource::value) { return support::json::to_value(v); }
  static Value write(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(Node v, EnumSource source = EnumSource::value) {
    if (v.is_null()) {
      return std::optional<T>{};
    }
    auto inner = Codec<T>::read(v, source);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    return std::optional<T>{std::move(*inner)};
  }
  static Value write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Value(nullptr); }
  static SchemaIdentity identity() {
    SchemaIdentity inner = Codec<T>::identity();
    return {"Nullable_" + inner.name, "Option<" + inner.id + ">", true};
  }
  static Value body(ContractSchemaGenerator& generator, const void*) {
    Value schema = schema_for_use<T>(generator);
    add_null_alternative(schema);
    return schema;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(Node v, EnumSource source = EnumSource::value) {
    if (!v.is_array()) {
      return std::unexpected(invalid_type(v, "a sequence"));
    }
    std::vector<T> out;
    // Room for the announced count, but never more than 1 MiB up front.
    constexpr std::size_t kMaxReserve = (std::size_t{1} << 20) / (sizeof(T) == 0 ? 1 : sizeof(T));
    out.reserve(std::min(v.size(), kMaxReserve));
    for (const Node element : v.elements()) {
      // Records are read in place, not built aside and moved in.
      if constexpr (requires(T & record) { Codec<T>::read_into(record, element, source); }) {
        if (auto error = Codec<T>::read_into(out.emplace_back(), element, source)) {
          return std::unexpected(std::move(*error));
        }
        continue;
      } else {
        auto item = Codec<T>::read(element, source);
        if (!item) {
          return std::unexpected(std::move(item.error()));
        }
        out.push_back(std::move(*item));
      }
    }
    return out;
  }
  static Value write(const std::vector<T>& v) {
    Value out = Value::array();
    for (const auto& item : v) {
      out.push_back(Codec<T>::write(item));
    }
    return out;
  }
  static SchemaIdentity identity() {
    SchemaIdentity inner = Codec<T>::identity();
    return {"Array_of_" + inner.name, "[" + inner.id + "]", true};
  }
  static Value body(ContractSchemaGenerator& generator, const void*) {
    Value schema = Value::object();
    schema["type"] = "array";
    schema["items"] = schema_for_use<T>(generator);
    return schema;
  }
};

template <ContractEnum E>
struct Codec<E> {
  static const EnumDesc& desc() { return contract_enum(std::type_identity<E>{}); }
  static Read<E> read(Node v, EnumSource source = EnumSource::value) {
    auto index = read_enum_index(desc(), v, source);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    return static_cast<E>(*index);
  }
  static Value write(E v) { return std::string(desc().values[static_cast<std::size_t>(v)]); }
  static SchemaIdentity identity() { return enum_identity(desc()); }
  static Value body(ContractSchemaGenerator&, const void*) { return enum_schema_body(desc()); }
};

template <ContractRecord T>
struct Codec<T> {
  static const RecordDesc& desc() { return contract_record(std::type_identity<T>{}); }
  static Read<T> read(Node v, EnumSource source = EnumSource::value) {
    T record{};
    if (auto error = read_into(record, v, source)) {
      return std::unexpected(std::move(*error));
    }
    return record;
  }
  // `record` starts as a fresh T.
  static std::optional<DecodeError> read_into(T& record, Node v, EnumSource source = EnumSource::value) {
    return read_record(desc(), &record, v, source);
  }
  static Read<T> read(const Value& v, EnumSource source = EnumSource::value) {
    const Document document(v);
    return read(document.root(), source);
  }
  static Value write(const T& v) {
    Value out;
    write_record(desc(), &v, out);
    return out;
  }
  static SchemaIdentity identity() { return record_identity(desc()); }
  static Value body(ContractSchemaGenerator& generator, const void*) {
    return record_schema_body(generator, desc());
  }
};

// Building a field's row in a record table from a pointer to its member.
namespace detail {

template <auto Member>
struct MemberOf;
template <class C, class F, F C::*Member>
struct MemberOf<Member> {
  using Class = C;
  using Field = F;
};

template <auto Member>
std::optional<DecodeError> read_member(void* record, Node value, EnumSource source) {
  using M = MemberOf<Member>;
  auto read_value = Codec<typename M::Field>::read(value, source);
  if (!read_value) {
    return std::move(read_value.error());
  }
  static_cast<typename M::Class*>(record)->*Member = std::move(*read_value);
  return std::nullopt;
}

// An absent optional value is left out of the written object, never written as null.
template <auto Member>
void write_member(const void* record, Value& object, std::string_view key) {
  using M = MemberOf<Member>;
  const auto& field = static_cast<const typename M::Class*>(record)->*Member;
  if constexpr (kIsOptional<typename M::Field>) {
    if (!field) {
      return;
    }
  }
  object[std::string(key)] = Codec<typename M::Field>::write(field);
}

template <auto Member>
Value member_schema(ContractSchemaGenerator& generator) {
  return schema_for_use<typename MemberOf<Member>::Field>(generator);
}

template <auto Member>
Value member_default() {
  using M = MemberOf<Member>;
  const typename M::Class fresh{};
  return Codec<typename M::Field>::write(fresh.*Member);
}

template <auto Member>
void collect_member(void* record, std::string key, Node value) {
  (static_cast<typename MemberOf<Member>::Class*>(record)->*Member)
      .insert_or_assign(std::move(key), support::json::to_value(value));
}

template <auto Member>
void write_remainder_member(const void* record, Value& object) {
  for (const auto& [key, value] : static_cast<const typename MemberOf<Member>::Class*>(record)->*Member) {
    object[key] = value;
  }
}

}  // namespace detail

struct FieldOptions {
  std::string_view description = {};
  const SchemaHelper* helper = nullptr;
  bool publish_default = false;
  bool schema_required = false;
};

// One row of a record table. A defaulted field's default is the member's initial value in the record's
// definition, so the default is stated once and both the reader and the schema use it.
template <auto Member>
constexpr FieldDesc field(std::string_view key, Presence presence, FieldOptions options = {}) {
  // Null gives none only for a member held as an optional value; a table that says otherwise of any
  // other member fails to compile.
  if ((presence == Presence::optional || presence == Presence::required_nullable) &&
      !detail::kIsOptional<typename detail::MemberOf<Member>::Field>) {
    throw std::logic_error("an optional or nullable field must be held as an optional value");
  }
  return FieldDesc{key,
                   presence,
                   options.description,
                   options.helper,
                   options.publish_default,
                   options.schema_required,
                   &detail::read_member<Member>,
                   &detail::write_member<Member>,
                   &detail::member_schema<Member>,
                   &detail::member_default<Member>};
}

// The remainder map of a collecting record.
template <auto Member>
constexpr auto remainder_collector() {
  return &detail::collect_member<Member>;
}
template <auto Member>
constexpr auto remainder_writer() {
  return &detail::write_remainder_member<Member>;
}

}  // namespace ovro_driver_contract
