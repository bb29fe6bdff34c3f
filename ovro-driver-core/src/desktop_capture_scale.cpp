#include "ovro_driver_core/desktop_capture_scale.hpp"

#include <array>
#include <cmath>

#include "json_members.hpp"

namespace ovro_driver_core {
namespace {

using Value = support::json::Value;
using namespace json_members;

const std::string* session_key_of(const Value& arguments) {
  return string_of(member(&arguments, "_session_id"));
}

// A JSON number above zero.
std::optional<double> positive_number(const Value& output, std::string_view key) {
  if (!output.is_object()) {
    return std::nullopt;
  }
  auto it = output.find(key);
  if (it == output.end() || !it->is_number()) {
    return std::nullopt;
  }
  const double value = it->get<double>();
  return value > 0 ? std::optional(value) : std::nullopt;
}

std::optional<double> ratio(const Value& output, std::string_view shown, std::string_view original) {
  auto screenshot = positive_number(output, shown);
  auto display = positive_number(output, original);
  if (!screenshot || !display) {
    return std::nullopt;
  }
  return *display / *screenshot;
}

void scale_member(Value& arguments, std::string_view key, double factor) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_number()) {
    return;
  }
  const double scaled = it->get<double>() * factor;
  *it = std::isfinite(scaled) ? Value(scaled) : Value(nullptr);
}

}  // namespace

void DesktopScaleTable::record(const Value& arguments, const Value& output) {
  const std::string* session = session_key_of(arguments);
  if (session == nullptr) {
    return;
  }
  std::optional<DesktopScale> scale;
  if (auto x = ratio(output, "screenshot_width", "screenshot_original_width")) {
    if (auto y = ratio(output, "screenshot_height", "screenshot_original_height")) {
      scale = DesktopScale{*x, *y};
    }
  }
  std::lock_guard lock(mutex_);
  if (scale && (scale->x != 1.0 || scale->y != 1.0)) {
    scales_.insert_or_assign(*session, *scale);
  } else if (auto it = scales_.find(*session); it != scales_.end()) {
    scales_.erase(it);
  }
}

void DesktopScaleTable::apply(Value& arguments) const {
  if (!arguments.is_object()) {
    return;
  }
  const bool desktop = member_is_text(arguments, "scope", "desktop") ||
                       member_is_text(arguments, "coordinate_frame", "desktop");
  // A call naming a capture carries that capture's own geometry.
  if (!desktop || arguments.contains("capture_id")) {
    return;
  }
  const std::string* session = session_key_of(arguments);
  if (session == nullptr) {
    return;
  }
  auto scale = scale_for(*session);
  if (!scale) {
    return;
  }
  for (auto key : {"x", "from_x", "to_x"}) {
    scale_member(arguments, key, scale->x);
  }
  for (auto key : {"y", "from_y", "to_y"}) {
    scale_member(arguments, key, scale->y);
  }
}

void DesktopScaleTable::clear(std::string_view session_key) {
  std::lock_guard lock(mutex_);
  if (auto it = scales_.find(session_key); it != scales_.end()) {
    scales_.erase(it);
  }
}

std::optional<DesktopScale> DesktopScaleTable::scale_for(std::string_view session_key) const {
  std::lock_guard lock(mutex_);
  auto it = scales_.find(session_key);
  if (it == scales_.end()) {
    return std::nullopt;
  }
  return it->second;
}

DesktopScaleTable& desktop_scale_table() {
  static DesktopScaleTable table;
  return table;
}

void record_desktop_capture_scale(const Value& arguments, const Value& output) {
  desktop_scale_table().record(arguments, output);
}

void apply_desktop_capture_scale(Value& arguments) {
  desktop_scale_table().apply(arguments);
}

void clear_desktop_capture_scale(std::string_view session_key) {
  desktop_scale_table().clear(session_key);
}

}  // namespace ovro_driver_core
