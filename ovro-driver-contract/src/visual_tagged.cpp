// The two internally tagged unions of a visual parse result.

#include <array>
#include <cstddef>

#include "ovro_driver_contract/schema_helpers.hpp"
#include "ovro_driver_contract/visual.hpp"

namespace ovro_driver_contract {
namespace {

using visual::VisualActionCoordinateSpace;
using visual::VisualCaptureSource;

constexpr std::string_view kTagKey = "kind";

// A tagged value with its tag read: the variant it names and the value that holds what stood beside
// the tag (the members but the tag, or the elements after it).
struct TaggedContent {
  std::size_t variant = 0;
  Node value;
};

Read<std::size_t> read_tag(Node tag, std::span<const std::string_view> tags) {
  if (!tag.is_string()) {
    return std::unexpected(invalid_type(tag, "variant identifier"));
  }
  const auto name = tag.as_string();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == name) {
      return i;
    }
  }
  return std::unexpected(unknown_variant(name, tags));
}

Read<TaggedContent> take_tag(Node value, std::string_view expecting, std::span<const std::string_view> tags) {
  std::optional<Node> tag;
  if (value.is_object()) {
    tag = value.find(kTagKey);
  } else if (value.is_array()) {
    if (!value.empty()) {
      tag = *value.elements().begin();
    }
  } else {
    return std::unexpected(invalid_type(value, expecting));
  }
  if (!tag) {
    return std::unexpected(missing_field(kTagKey));
  }
  auto variant = read_tag(*tag, tags);
  if (!variant) {
    return std::unexpected(std::move(variant.error()));
  }
  return TaggedContent{*variant, value};
}

using FieldReader = std::optional<DecodeError> (*)(void* out, std::size_t index, Node value);

// The fields of one struct variant from the content beside its tag. Members that name no field are
// dropped unread; a variant without fields takes no elements.
std::optional<DecodeError> read_variant(const TaggedContent& content, std::string_view path,
                                        std::span<const std::string_view> keys, void* out, FieldReader read) {
  const std::size_t count = keys.size();
  if (content.value.is_array()) {
    const std::size_t elements = content.value.size() - 1;
    auto element = content.value.elements().begin();
    ++element;
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= elements) {
        return invalid_length(i, "struct variant " + std::string(path) + " with " + std::to_string(count) +
                                     (count == 1 ? " element" : " elements"));
      }
      if (auto error = read(out, i, *element++)) {
        return error;
      }
    }
    if (elements > count) {
      return invalid_length(
          elements, std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence"));
    }
    return std::nullopt;
  }
  std::array<bool, 8> seen{};
  for (const auto& [key, member] : content.value.members()) {
    if (key == kTagKey) {
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == key) {
        if (auto error = read(out, i, member)) {
          return error;
        }
        seen[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i]) {
      return missing_field(keys[i]);
    }
  }
  return std::nullopt;
}

template <class T>
std::optional<DecodeError> assign(T& target, Read<T>&& value) {
  if (!value) {
    return std::move(value.error());
  }
  target = std::move(*value);
  return std::nullopt;
}

// A variant's object schema: its properties, all required, then the tag.
Value variant_schema(Value properties, std::span<const std::string_view> required, std::string_view tag,
                     std::string_view description = {}) {
  Value variant = required.empty() ? Value{{"type", "null"}} : Value{{"type", "object"}};
  for (auto key : required) {
    insert_schema_property(variant, key, false, std::move(properties[std::string(key)]));
  }
  apply_variant_tag(variant, kTagKey, tag);
  insert_schema_description(variant, description);
  return variant;
}

constexpr std::array<std::string_view, 2> kSourceTags = {"window", "primary_desktop"};
constexpr std::array<std::string_view, 2> kWindowKeys = {"pid", "window_id"};
constexpr std::array<std::string_view, 1> kDesktopKeys = {"display_id"};
constexpr std::array<std::string_view, 2> kSpaceTags = {"screenshot_pixels", "affine"};
constexpr std::array<std::string_view, 6> kAffineKeys = {"m11", "m12", "m21", "m22", "tx", "ty"};

constexpr std::string_view kSpaceDescription =
    "Normative mapping from source screenshot pixels to Driver action coordinates.\n\n"
    "Screenshot coordinates always originate at the encoded PNG's top-left; X\n"
    "increases right and Y increases down. The affine form maps a source point\n"
    "`(px, py)` exactly as:\n\n"
    "`action_x = m11 * px + m12 * py + tx`\n\n"
    "`action_y = m21 * px + m22 * py + ty`";

}  // namespace

Read<VisualCaptureSource> Codec<VisualCaptureSource>::read(Node value, EnumSource) {
  auto content = take_tag(value, "internally tagged enum VisualCaptureSource", kSourceTags);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  if (content->variant == 0) {
    VisualCaptureSource::Window window;
    auto error = read_variant(*content, "VisualCaptureSource::Window", kWindowKeys, &window,
                              [](void* out, std::size_t index, Node v) {
                                auto& w = *static_cast<VisualCaptureSource::Window*>(out);
                                return index == 0 ? assign(w.pid, read_u32_value(v))
                                                  : assign(w.window_id, read_u64_value(v));
                              });
    if (error) {
      return std::unexpected(std::move(*error));
    }
    return VisualCaptureSource{window};
  }
  VisualCaptureSource::PrimaryDesktop desktop;
  auto error = read_variant(*content, "VisualCaptureSource::PrimaryDesktop", kDesktopKeys, &desktop,
                            [](void* out, std::size_t, Node v) {
                              auto& d = *static_cast<VisualCaptureSource::PrimaryDesktop*>(out);
                              return assign(d.display_id, read_string_value(v));
                            });
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return VisualCaptureSource{std::move(desktop)};
}

Value Codec<VisualCaptureSource>::write(const VisualCaptureSource& value) {
  if (const auto* window = std::get_if<VisualCaptureSource::Window>(&value.source)) {
    return Value{{"kind", "window"}, {"pid", window->pid}, {"window_id", window->window_id}};
  }
  return Value{{"kind", "primary_desktop"},
               {"display_id", std::get<VisualCaptureSource::PrimaryDesktop>(value.source).display_id}};
}

SchemaIdentity Codec<VisualCaptureSource>::identity() {
  return {"VisualCaptureSource", "ovro_driver_contract::visual::VisualCaptureSource", false};
}

Value Codec<VisualCaptureSource>::body(ContractSchemaGenerator& generator, const void*) {
  Value window = Value::object();
  window["pid"] = schema_for_use<std::uint32_t>(generator);
  window["window_id"] = schema_for_use<std::uint64_t>(generator);
  Value desktop = Value::object();
  desktop["display_id"] = helper_schema(generator, helpers::visual::primary_display_schema);
  Value schema = Value::object();
  schema["oneOf"] = Value::array({variant_schema(std::move(window), kWindowKeys, kSourceTags[0]),
                                  variant_schema(std::move(desktop), kDesktopKeys, kSourceTags[1])});
  schema["description"] = "Exact screen content that produced the immutable capture.";
  return schema;
}

Read<VisualActionCoordinateSpace> Codec<VisualActionCoordinateSpace>::read(Node value, EnumSource) {
  auto content = take_tag(value, "internally tagged enum VisualActionCoordinateSpace", kSpaceTags);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  if (content->variant == 0) {
    auto error = read_variant(*content, "VisualActionCoordinateSpace::ScreenshotPixels", {}, nullptr,
                              [](void*, std::size_t, Node) { return std::optional<DecodeError>{}; });
    if (error) {
      return std::unexpected(std::move(*error));
    }
    return VisualActionCoordinateSpace{VisualActionCoordinateSpace::ScreenshotPixels{}};
  }
  VisualActionCoordinateSpace::Affine affine;
  auto error = read_variant(*content, "VisualActionCoordinateSpace::Affine", kAffineKeys, &affine,
                            [](void* out, std::size_t index, Node v) {
                              auto& a = *static_cast<VisualActionCoordinateSpace::Affine*>(out);
                              double* coefficients[] = {&a.m11, &a.m12, &a.m21, &a.m22, &a.tx, &a.ty};
                              return assign(*coefficients[index], read_f64_value(v));
                            });
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return VisualActionCoordinateSpace{affine};
}

Value Codec<VisualActionCoordinateSpace>::write(const VisualActionCoordinateSpace& value) {
  if (std::holds_alternative<VisualActionCoordinateSpace::ScreenshotPixels>(value.space)) {
    return Value{{"kind", "screenshot_pixels"}};
  }
  const auto& a = std::get<VisualActionCoordinateSpace::Affine>(value.space);
  return Value{{"kind", "affine"}, {"m11", a.m11}, {"m12", a.m12}, {"m21", a.m21},
               {"m22", a.m22},     {"tx", a.tx},   {"ty", a.ty}};
}

SchemaIdentity Codec<VisualActionCoordinateSpace>::identity() {
  return {"VisualActionCoordinateSpace", "ovro_driver_contract::visual::VisualActionCoordinateSpace", false};
}

Value Codec<VisualActionCoordinateSpace>::body(ContractSchemaGenerator& generator, const void*) {
  Value affine = Value::object();
  for (auto key : kAffineKeys) {
    affine[std::string(key)] = schema_for_use<double>(generator);
  }
  Value schema = Value::object();
  schema["oneOf"] = Value::array(
      {variant_schema(Value::object(), {}, kSpaceTags[0],
                      "Action coordinates are the same physical pixel coordinates as the PNG."),
       variant_schema(std::move(affine), kAffineKeys, kSpaceTags[1],
                      "Lossless six-coefficient affine transform retained by the capture registry.")});
  schema["description"] = std::string(kSpaceDescription);
  return schema;
}

}  // namespace ovro_driver_contract
