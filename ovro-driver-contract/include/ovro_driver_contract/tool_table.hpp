#pragma once

// The row of every tool name the system knows, gathered from the rows of each group of tools. Adding a
// tool is one row in its group plus its input and output types.

#include "ovro_driver_contract/tool_rows_browser.hpp"
#include "ovro_driver_contract/tool_rows_desktop.hpp"
#include "ovro_driver_contract/tool_rows_input.hpp"
#include "ovro_driver_contract/tool_rows_session.hpp"

namespace ovro_driver_contract {

namespace tool_facts_detail {

// Every group's rows in one array, sorted by name (byte order).
template <std::size_t... kCounts>
constexpr auto gathered(const ToolFacts (&... groups)[kCounts]) {
  std::array<ToolFacts, (kCounts + ...)> rows{};
  auto next = rows.begin();
  ((next = std::ranges::copy(groups, next).out), ...);
  std::ranges::sort(rows, {}, &ToolFacts::name);
  return rows;
}
inline constexpr auto kToolFacts =
    gathered(kSessionToolRows, kDesktopToolRows, kInputToolRows, kBrowserToolRows);

constexpr auto names() {
  std::array<std::string_view, std::size(kToolFacts)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = kToolFacts[i].name;
  }
  return out;
}
inline constexpr auto kToolNames = names();
static_assert(std::ranges::adjacent_find(kToolNames, std::ranges::greater_equal()) == kToolNames.end(),
              "a tool name has one row");

constexpr bool rows_agree() {
  for (const ToolFacts& row : kToolFacts) {
    // A tool's triggers begin with its name, so a name is matched through its own row alone.
    for (const ClassTrigger& trigger : row.triggers) {
      if (!trigger.text.empty() &&
          !(trigger.text.starts_with(row.name) && trigger.text.size() > row.name.size() &&
            trigger.text[row.name.size()] == '[')) {
        return false;
      }
    }
    if (!row.argument_rows.empty() &&
        (!row.classes.empty() ||
         row.argument_rows[row.argument_rows.size() - 1].test != ArgumentTest::always)) {
      return false;
    }
  }
  return true;
}
static_assert(rows_agree());

}  // namespace tool_facts_detail

inline constexpr std::span<const ToolFacts> kToolFacts = tool_facts_detail::kToolFacts;

namespace tool_facts_detail {

constexpr std::uint32_t name_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// An open-addressed index from a name's hash to its row, built at compile time: a lookup hashes the
// name once and compares it with about one row name.
inline constexpr std::size_t kSlotCount = 256;
inline constexpr std::uint8_t kNoRow = 0xff;
static_assert(std::size(kToolFacts) * 2 <= kSlotCount, "the index stays at most half full");
inline constexpr auto kSlots = [] {
  std::array<std::uint8_t, kSlotCount> slots{};
  slots.fill(kNoRow);
  for (std::size_t row = 0; row < std::size(kToolFacts); ++row) {
    std::size_t slot = name_hash(kToolFacts[row].name) % kSlotCount;
    while (slots.at(slot) != kNoRow) {
      slot = (slot + 1) % kSlotCount;
    }
    slots.at(slot) = static_cast<std::uint8_t>(row);
  }
  return slots;
}();

}  // namespace tool_facts_detail

// The row of a tool name, compared whole and case-sensitively; null for a name without one.
constexpr const ToolFacts* find_tool_facts(std::string_view name) {
  namespace detail = tool_facts_detail;
  for (std::size_t slot = detail::name_hash(name) % detail::kSlotCount;;
       slot = (slot + 1) % detail::kSlotCount) {
    const std::uint8_t row = detail::kSlots[slot];
    if (row == detail::kNoRow) {
      return nullptr;
    }
    if (detail::kToolNames[row] == name) {
      return &detail::kToolFacts[row];
    }
  }
}

// The lifecycle step a call of the tool takes for its session; none for a name without a row.
constexpr SessionLifecycle session_lifecycle(std::string_view name) {
  const ToolFacts* row = find_tool_facts(name);
  return row != nullptr ? row->lifecycle : SessionLifecycle::none;
}

// The resource a call of the tool takes from the tool itself; none for a name without a row.
constexpr ToolResource tool_resource(std::string_view name) {
  const ToolFacts* row = find_tool_facts(name);
  return row != nullptr ? row->resource : ToolResource::none;
}

// The name of the one tool the core calls for `use`; a use without exactly one tool does not compile.
consteval std::string_view tool_for(CoreUse use) {
  std::string_view found;
  for (const ToolFacts& row : tool_facts_detail::kToolFacts) {
    if (row.core_use == use) {
      if (!found.empty() || use == CoreUse::none) {
        throw "one tool serves each use of the core";
      }
      found = row.name;
    }
  }
  if (found.empty()) {
    throw "one tool serves each use of the core";
  }
  return found;
}

// The name manifests and policies know a tool by: its current name when the name is an older one.
constexpr std::string_view current_tool_name(std::string_view name) {
  const ToolFacts* row = find_tool_facts(name);
  return row != nullptr && !row->alias_of.empty() ? row->alias_of : name;
}

namespace tool_facts_detail {

// The names of the tools that have a place in one of the rows' orders, in that order.
template <std::int8_t ToolFacts::*kPlace>
constexpr auto in_order() {
  constexpr std::size_t kCount =
      std::ranges::count_if(kToolFacts, [](const ToolFacts& row) { return row.*kPlace >= 0; });
  std::array<std::string_view, kCount> out{};
  for (const ToolFacts& row : kToolFacts) {
    if (row.*kPlace >= 0) {
      out.at(static_cast<std::size_t>(row.*kPlace)) = row.name;
    }
  }
  return out;
}

}  // namespace tool_facts_detail

// The tools the relay runs, by the relay's index.
inline constexpr auto kRelayToolNames = tool_facts_detail::in_order<&ToolFacts::relay_index>();
// The tools an origin-scoped manifest may not allow, in the order a manifest is checked against them.
inline constexpr auto kOriginBypassTools = tool_facts_detail::in_order<&ToolFacts::origin_bypass_order>();
static_assert(std::ranges::none_of(kRelayToolNames, &std::string_view::empty) &&
                  std::ranges::none_of(kOriginBypassTools, &std::string_view::empty),
              "the places in an order have no gaps");

}  // namespace ovro_driver_contract
