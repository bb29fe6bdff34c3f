#include "tool_results.hpp"

#include <png.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ovro_driver_contract/tool_table.hpp"
#include "support/base64.hpp"

namespace ovro_driver_standin {
namespace {

using support::json::Value;

void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_png(png_structp) {}

// A small RGB gradient: enough for the screenshot path to decode and re-encode a real image.
std::vector<std::uint8_t> screenshot_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  // Declared before setjmp: libpng's error jump must not skip a destructor.
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_png, flush_png);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / width);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / height);
      row[x * 3 + 2] = 0x80;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Value text_item(std::string text) {
  return Value{{"type", "text"}, {"text", std::move(text)}};
}

Value result_of(std::string text, Value structured) {
  return Value{{"content", Value::array({text_item(std::move(text))})},
               {"isError", false},
               {"structuredContent", std::move(structured)}};
}

Value screenshot_result(std::string text, Value structured, std::uint32_t width, std::uint32_t height) {
  structured["screenshot_mime_type"] = "image/png";
  structured["screenshot_width"] = width;
  structured["screenshot_height"] = height;
  Value image = {{"type", "image"},
                 {"mimeType", "image/png"},
                 {"data", support::base64::encode_standard(screenshot_png(width, height))}};
  return Value{{"content", Value::array({image, text_item(std::move(text))})},
               {"isError", false},
               {"structuredContent", std::move(structured)}};
}

Value action_result(const std::string& tool) {
  return result_of(tool + " delivered", Value{{"effect", "unverifiable"},
                                              {"route", "xtest"},
                                              {"delivery", {{"mode", "foreground"}}},
                                              {"summary", "stand-in " + tool}});
}

std::map<std::string, Value, std::less<>> build_table() {
  const Value bounds = {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}};
  const Value window = {{"window_id", 4101}, {"pid", 4100},      {"app_name", "Notes"},
                        {"title", "Notes"},  {"bounds", bounds}, {"is_on_screen", true},
                        {"z_index", 0}};
  std::map<std::string, Value, std::less<>> table;
  table["list_apps"] = result_of(
      "2 apps",
      Value{{"apps",
             Value::array({{{"name", "Notes"}, {"pid", 4100}, {"running", true}, {"active", true}},
                           {{"name", "Files"}, {"pid", 4200}, {"running", true}, {"active", false}}})}});
  table["list_windows"] = result_of("1 window", Value{{"windows", Value::array({window})}});
  table["get_window_state"] = screenshot_result("window Notes",
                                                Value{{"pid", 4100},
                                                      {"window_id", 4101},
                                                      {"app_name", "Notes"},
                                                      {"window_title", "Notes"},
                                                      {"window_bounds", bounds}},
                                                64, 40);
  table["get_desktop_state"] = screenshot_result("desktop",
                                                 Value{{"platform", "linux"},
                                                       {"display", "stand-in"},
                                                       {"screen_width", 96},
                                                       {"screen_height", 54},
                                                       {"scale_factor", 1.0}},
                                                 96, 54);
  table["get_accessibility_tree"] =
      result_of("tree", Value{{"root",
                               {{"role", "window"},
                                {"name", "Notes"},
                                {"children", Value::array({{{"role", "text_area"}, {"name", "Body"}}})}}}});
  table["get_cursor_position"] = result_of("cursor at 10,20", Value{{"x", 10}, {"y", 20}});
  table["zoom"] = screenshot_result(
      "zoomed", Value{{"region", {{"x", 0}, {"y", 0}, {"width", 32}, {"height", 20}}}}, 100, 50);
  // Every relayed tool whose output is an action result answers alike.
  for (const auto& facts : ovro_driver_contract::kToolFacts) {
    if (facts.relay_index >= 0 && facts.returns_action_result) {
      table[std::string(facts.name)] = action_result(std::string(facts.name));
    }
  }
  table["launch_app"] = result_of("launched Notes", Value{{"launched", true}, {"pid", 4100}});
  table["bring_to_front"] = result_of("Notes in front", Value{{"focused", true}, {"window_id", 4101}});
  table["clipboard_read"] = result_of("clipboard text", Value{{"supported", true},
                                                              {"types", Value::array({"text/plain"})},
                                                              {"text", "stand-in clipboard"},
                                                              {"privacy_sensitive", true},
                                                              {"content_redacted_from_telemetry", true}});
  table["clipboard_write"] = result_of("clipboard written", Value{{"supported", true},
                                                                  {"written_type", "text"},
                                                                  {"types", Value::array({"text/plain"})},
                                                                  {"privacy_sensitive", true},
                                                                  {"content_redacted_from_telemetry", true}});
  return table;
}

const std::map<std::string, Value, std::less<>>& table() {
  static const auto built = build_table();
  return built;
}

}  // namespace

std::vector<std::string> tool_names() {
  std::vector<std::string> names;
  for (const auto& [name, result] : table()) {
    names.push_back(name);
  }
  return names;
}

std::optional<Value> tool_result(std::string_view tool) {
  const auto& results = table();
  auto it = results.find(tool);
  if (it == results.end()) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace ovro_driver_standin
