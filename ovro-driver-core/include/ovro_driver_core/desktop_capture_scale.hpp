#pragma once

// A desktop screenshot can be smaller than the display it shows. Per session, the ratio of the last
// desktop capture's original size to its screenshot size is kept, and later desktop-scoped calls of
// that session have their coordinates multiplied by it before they reach the tool.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_core {

struct DesktopScale {
  double x = 1.0;
  double y = 1.0;
  friend bool operator==(const DesktopScale&, const DesktopScale&) = default;
};

// Session key to scale pair, behind one mutex held only to read, store or remove one entry. An entry
// exists only while one factor differs from 1.0.
class DesktopScaleTable {
 public:
  // After a get_desktop_state call that did not fail; `output` is its structured output (null if none).
  void record(const support::json::Value& arguments, const support::json::Value& output);
  // Just before dispatch: rewrites the numeric coordinate members of a desktop-scoped call in place.
  void apply(support::json::Value& arguments) const;
  void clear(std::string_view session_key);
  std::optional<DesktopScale> scale_for(std::string_view session_key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DesktopScale, std::less<>> scales_;
};

// The process-wide table and its three operations. Each takes the session from "_session_id"; a call
// without it as a string is left alone.
DesktopScaleTable& desktop_scale_table();
void record_desktop_capture_scale(const support::json::Value& arguments, const support::json::Value& output);
void apply_desktop_capture_scale(support::json::Value& arguments);
void clear_desktop_capture_scale(std::string_view session_key);

}  // namespace ovro_driver_core
