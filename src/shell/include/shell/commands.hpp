#pragma once

#include <span>
#include <string_view>

#include "shell/command_row.hpp"

namespace velkor_tarvo::shell {

// The page commands, one row each, in the order of the command table.
std::span<const Command> command_table();

// Exact, case-sensitive match; names shorter or longer than every row's are not compared at all.
const Command* find_command(std::string_view name);

}  // namespace velkor_tarvo::shell
