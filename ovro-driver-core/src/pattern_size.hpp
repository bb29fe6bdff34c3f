#pragma once

// A regular expression's size measured before RE2 parses it. RE2's parser keeps every character
// class's ranges until the expression around it is complete, so a pattern of many Unicode classes
// (`\pL` written 22,000 times) takes hundreds of megabytes to parse before RE2 finds it too large to
// compile. This pass weighs what a pattern can make, and refuses one that RE2 could not compile anyway.

#include <optional>
#include <string>
#include <string_view>

namespace ovro_driver_core {

// RE2's own text for a pattern past its size, when `pattern` is heavier than RE2 compiles with its
// default memory; nothing otherwise (the pattern may still fail to parse for other reasons).
std::optional<std::string> pattern_too_large(std::string_view pattern);

}  // namespace ovro_driver_core
