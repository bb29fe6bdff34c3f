// Remembering a session's desktop screenshot scale and rescaling its later desktop coordinates.

#include "ovro_driver_core/desktop_capture_scale.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

Value capture_output(Value width, Value original_width, Value height, Value original_height) {
  return {{"screenshot_width", std::move(width)},
          {"screenshot_original_width", std::move(original_width)},
          {"screenshot_height", std::move(height)},
          {"screenshot_original_height", std::move(original_height)}};
}

const Value kSession = {{"_session_id", "s1"}};

std::string applied(const core::DesktopScaleTable& table, std::string_view args) {
  Value value = Value::parse(args);
  table.apply(value);
  return support::json::write_compact(value);
}

TEST(DesktopCaptureScale, DoublesDesktopCoordinatesAfterAHalfSizeCapture) {
  core::DesktopScaleTable table;
  table.record(kSession, capture_output(1280, 2560, 720, 1440));
  EXPECT_EQ(table.scale_for("s1"), (core::DesktopScale{2.0, 2.0}));
  EXPECT_EQ(applied(table, R"({"x":100,"y":50,"scope":"desktop","_session_id":"s1"})"),
            R"({"_session_id":"s1","scope":"desktop","x":200.0,"y":100.0})");
  // Unchanged: a capture id (even null), no desktop scope or frame, another session, no session.
  for (std::string_view args :
       {R"({"x":100,"y":50,"scope":"desktop","capture_id":null,"_session_id":"s1"})",
        R"({"x":100,"y":50,"_session_id":"s1"})", R"({"x":100,"y":50,"scope":"window","_session_id":"s1"})",
        R"({"x":100,"y":50,"scope":"desktop","_session_id":"s2"})",
        R"({"x":100,"y":50,"scope":"desktop","_session_id":7})", R"({"x":100,"y":50,"scope":"desktop"})"}) {
    EXPECT_EQ(applied(table, args), support::json::write_compact(Value::parse(args))) << args;
  }
  EXPECT_EQ(applied(table, R"({"x":100,"coordinate_frame":"desktop","_session_id":"s1"})"),
            R"({"_session_id":"s1","coordinate_frame":"desktop","x":200.0})");
  EXPECT_EQ(applied(table, R"({"x":1,"scope":"window","coordinate_frame":"desktop","_session_id":"s1"})"),
            R"({"_session_id":"s1","coordinate_frame":"desktop","scope":"window","x":2.0})");
}

TEST(DesktopCaptureScale, RescalesEveryCoordinateMemberThatIsANumber) {
  core::DesktopScaleTable table;
  table.record(kSession, capture_output(1000, 1500, 500, 500));
  EXPECT_EQ(table.scale_for("s1"), (core::DesktopScale{1.5, 1.0}));
  EXPECT_EQ(applied(table, R"({"from_x":2,"to_x":10,"from_y":3,"to_y":4.5,"x":"100","y":null,)"
                           R"("scope":"desktop","_session_id":"s1"})"),
            R"({"_session_id":"s1","from_x":3.0,"from_y":3.0,"scope":"desktop","to_x":15.0,"to_y":4.5,)"
            R"("x":"100","y":null})");
  // A product beyond the double range becomes null.
  EXPECT_EQ(applied(table, R"({"x":1.5e308,"y":-2,"scope":"desktop","_session_id":"s1"})"),
            R"({"_session_id":"s1","scope":"desktop","x":null,"y":-2.0})");
}

TEST(DesktopCaptureScale, UnreadableOrEqualSizesRemoveTheEntry) {
  const Value removers[] = {capture_output(1280, 1280, 720, 720),
                            capture_output(0, 2560, 720, 1440),
                            capture_output("1280", 2560, 720, 1440),
                            capture_output(1280, 2560, 720, -1440),
                            Value(nullptr),
                            Value::parse(R"({"screenshot_width":1280,"screenshot_original_width":2560})")};
  for (const auto& output : removers) {
    core::DesktopScaleTable table;
    table.record(kSession, capture_output(1280, 2560, 720, 1440));
    table.record(kSession, output);
    EXPECT_FALSE(table.scale_for("s1")) << output.dump();
  }
  // A fractional size is a number like any other.
  core::DesktopScaleTable table;
  table.record(kSession, capture_output(640.0, 1280.5, 360, 720));
  EXPECT_EQ(table.scale_for("s1"), (core::DesktopScale{1280.5 / 640.0, 2.0}));
  // Without a session key nothing is recorded or removed.
  table.record(Value::object(), capture_output(1280, 1280, 720, 720));
  EXPECT_TRUE(table.scale_for("s1"));
}

TEST(DesktopCaptureScale, EndingTheSessionStopsRescaling) {
  core::record_desktop_capture_scale(kSession, capture_output(1280, 2560, 720, 1440));
  Value args = Value::parse(R"({"x":100,"y":50,"scope":"desktop","_session_id":"s1"})");
  core::apply_desktop_capture_scale(args);
  EXPECT_EQ(args["x"], Value(200.0));
  EXPECT_EQ(args["y"], Value(100.0));
  core::clear_desktop_capture_scale("s1");
  Value later = Value::parse(R"({"x":100,"y":50,"scope":"desktop","_session_id":"s1"})");
  core::apply_desktop_capture_scale(later);
  EXPECT_EQ(later["x"], Value(100));
  EXPECT_TRUE(later["x"].is_number_unsigned());
}

}  // namespace
