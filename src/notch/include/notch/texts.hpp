#pragma once

// The notch's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::notch {

inline constexpr std::string_view kNotchMissing = "Falta la tarvo.";

}  // namespace velkor_tarvo::notch
