#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace platform {

// Every failure of the layer is a value carrying the framework's own wording.
struct Error {
  std::string message;
};

// A result of the layer; dropping one unread does not compile.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& result) : Base(result) {}
  Result(Base&& result) : Base(std::move(result)) {}
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Logical pixels are physical pixels divided by the monitor's scale factor.
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect bounds;     // the whole screen area of the monitor
  PhysicalRect work_area;  // bounds less panels and docks
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace platform
