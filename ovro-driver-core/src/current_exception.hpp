#pragma once

#include <exception>
#include <string>

namespace ovro_driver_core::detail {

// The text of the exception being handled; call only inside a catch block.
inline std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace ovro_driver_core::detail
