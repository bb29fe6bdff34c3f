#pragma once

// Policy and manifest documents that lean on anchors and aliases, and where in such a document the
// reader refused it.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yaml_documents {

// One anchored text of `text_bytes` letters, then `aliases` aliases of it, ten to a line, as one flow
// sequence; continuation lines are indented by `indent`.
inline std::string alias_list(std::size_t text_bytes, std::size_t aliases, std::size_t indent) {
  std::string out = "[&t " + std::string(text_bytes, 'a');
  for (std::size_t i = 0; i < aliases; ++i) {
    out += i % 10 == 0 ? ",\n" + std::string(indent, ' ') : ", ";
    out += "*t";
  }
  return out + "]";
}

// Ten levels ("billion laughs"): level 0 lists `leaf` ten times (an anchored text of `leaf_bytes`
// letters, then nine aliases of it), every further level ten aliases of the level before. Written as
// block sequence items at `indent`.
inline std::string laughs(std::size_t leaf_bytes, std::size_t indent) {
  const std::string pad(indent, ' ');
  std::string out = pad + "- &l0 [&leaf " + std::string(leaf_bytes, 'l');
  for (int i = 1; i < 10; ++i) {
    out += ", *leaf";
  }
  out += "]\n";
  for (int level = 1; level < 10; ++level) {
    out += pad + "- &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) {
      out += (i == 0 ? "*l" : ", *l") + std::to_string(level - 1);
    }
    out += "]\n";
  }
  return out;
}

// A policy whose one rule allows the values `allowed` (a flow or block value written after the key).
inline std::string policy_allowing(const std::string& allowed) {
  return "allow:\n  - tool: click\n    constraints:\n      x:\n        allowed: " + allowed + "\n";
}

inline std::string alias_policy(std::size_t text_bytes, std::size_t aliases) {
  return policy_allowing(alias_list(text_bytes, aliases, 10));
}

inline std::string laughs_policy(std::size_t leaf_bytes) {
  return policy_allowing("\n" + laughs(leaf_bytes, 10));
}

// A manifest whose one configuration change has the value `value`.
inline std::string manifest_changing(const std::string& value) {
  return "version: 3\nallow:\n  tools: [click]\nresources:\n  driver_configuration:\n    changes:\n"
         "      - key: a\n        value: " +
         value + "\n";
}

inline std::string alias_manifest(std::size_t text_bytes, std::size_t aliases) {
  return manifest_changing(alias_list(text_bytes, aliases, 10));
}

inline std::string laughs_manifest(std::size_t leaf_bytes) {
  return manifest_changing("\n" + laughs(leaf_bytes, 10));
}

// One of the paths of reused_paths_policy.
inline std::string listed_path(std::size_t i) {
  std::string number = std::to_string(i);
  number.insert(0, number.size() < 4 ? 4 - number.size() : 0, '0');
  return "/home/alex/projects/service-" + number + "/src";
}

// A policy of `rules` rules (tools tool_0, tool_1, ...) that each allow `path` to be one of `paths`
// paths: the first writes them once, as a flow list four to a line under the anchor `paths`, the others
// refer to it.
inline std::string reused_paths_policy(std::size_t paths, std::size_t rules) {
  std::string list = "&paths [";
  for (std::size_t i = 0; i < paths; ++i) {
    list += i == 0 ? "" : i % 4 == 0 ? ",\n            " : ", ";
    list += listed_path(i);
  }
  list += "]";
  std::string out = "allow:\n";
  for (std::size_t rule = 0; rule < rules; ++rule) {
    out += "  - tool: tool_" + std::to_string(rule) + "\n    constraints:\n      path:\n        allowed: " +
           (rule == 0 ? list : std::string("*paths")) + "\n";
  }
  return out;
}

// The message's place, "at line L column C" at its end, when it ends so.
struct Place {
  std::size_t line = 0;
  std::size_t column = 0;
};

inline std::optional<Place> place_of(std::string_view message) {
  const std::size_t at = message.rfind(" at line ");
  const std::size_t column = message.rfind(" column ");
  if (at == std::string_view::npos || column == std::string_view::npos || column < at) {
    return std::nullopt;
  }
  Place place;
  const std::string_view line_text = message.substr(at + 9, column - at - 9);
  const std::string_view column_text = message.substr(column + 8);
  const auto line_read = std::from_chars(line_text.data(), line_text.data() + line_text.size(), place.line);
  const auto column_read =
      std::from_chars(column_text.data(), column_text.data() + column_text.size(), place.column);
  if (line_read.ptr != line_text.data() + line_text.size() ||
      column_read.ptr != column_text.data() + column_text.size()) {
    return std::nullopt;
  }
  return place;
}

// The offset in `text` of the message's place.
inline std::optional<std::size_t> offset_of(std::string_view text, std::string_view message) {
  const auto place = place_of(message);
  if (!place || place->line == 0 || place->column == 0) {
    return std::nullopt;
  }
  std::size_t start = 0;
  for (std::size_t line = 1; line < place->line; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) {
      return std::nullopt;
    }
    ++start;
  }
  const std::size_t offset = start + place->column - 1;
  if (offset >= text.size()) {
    return std::nullopt;
  }
  return offset;
}

// Whether the message's place in `text` is an alias or an anchored node, both of which copy.
inline bool refused_at_a_copy(std::string_view text, std::string_view message) {
  const auto offset = offset_of(text, message);
  return offset && (text[*offset] == '*' || text[*offset] == '&');
}

// When the message's place in `text` is an alias: how many aliases come before it.
inline std::optional<std::size_t> aliases_before(std::string_view text, std::string_view message) {
  const auto at = offset_of(text, message);
  if (!at || text[*at] != '*') {
    return std::nullopt;
  }
  const std::size_t offset = *at;
  std::size_t before = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    before += text[i] == '*' ? 1 : 0;
  }
  return before;
}

}  // namespace yaml_documents
