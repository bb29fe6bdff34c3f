#include "workspace/request_check.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/json.hpp"
#include "support/url.hpp"
#include "workspace_data/allow_list_data.hpp"

namespace velkor_tarvo::workspace {
namespace {

using Failure = std::unexpected<std::string>;

Failure invalid() {
  return std::unexpected(std::string(kWorkspaceRequestInvalid));
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_path_byte(char c) {
  return is_alnum(c) || c == '-' || c == '/' || c == '_';
}

// Below U+0021 or in U+007F..U+009F; the latter are two bytes in UTF-8 (C2 80..C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) {
      return true;
    }
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      return pieces;
    }
    start = end + 1;
  }
}

bool is_parameter(std::string_view segment) {
  return !segment.empty() && segment.size() <= kWorkspaceParameterLimit &&
         std::ranges::all_of(segment, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}

bool path_matches(std::string_view template_path, const std::vector<std::string_view>& segments) {
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = template_path.find('/', start);
    const auto piece =
        template_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (index >= segments.size()) {
      return false;
    }
    const auto segment = segments[index++];
    if (piece.starts_with('{') ? !is_parameter(segment) : piece != segment) {
      return false;
    }
    if (end == std::string_view::npos) {
      return index == segments.size();
    }
    start = end + 1;
  }
}

bool query_matches(const std::optional<std::string_view>& query, const std::vector<std::string>& keys) {
  if (!query) {
    return true;
  }
  if (query->empty() || query->find('?') != std::string_view::npos || keys.empty()) {
    return false;
  }
  std::vector<std::string_view> seen;
  for (const auto piece : split(*query, '&')) {
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos || equals + 1 == piece.size()) {
      return false;
    }
    const auto key = piece.substr(0, equals);
    if (std::ranges::find(keys, key) == keys.end()) {
      return false;
    }
    if (key != "state") {
      if (std::ranges::find(seen, key) != seen.end()) {
        return false;
      }
      seen.push_back(key);
    }
  }
  return true;
}

}  // namespace

std::expected<std::vector<AllowedWorkspaceRequest>, std::string> read_allow_list(std::string_view json) {
  auto value = support::json::parse(json);
  if (!value || !value->is_array()) {
    return std::unexpected("the allow-list is not a JSON array");
  }
  std::vector<AllowedWorkspaceRequest> rows;
  for (const auto& item : *value) {
    if (!item.is_object() || !item.contains("method") || !item["method"].is_string() ||
        !item.contains("path") || !item["path"].is_string() || !item.contains("query_keys") ||
        !item["query_keys"].is_array()) {
      return std::unexpected("an allow-list row is not {method, path, query_keys}");
    }
    AllowedWorkspaceRequest row{item["method"].get<std::string>(), item["path"].get<std::string>(), {}};
    for (const auto& key : item["query_keys"]) {
      if (!key.is_string()) {
        return std::unexpected("an allow-list query key is not a string");
      }
      row.query_keys.push_back(key.get<std::string>());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::span<const AllowedWorkspaceRequest> workspace_allow_list() {
  static const std::vector<AllowedWorkspaceRequest> rows = [] {
    auto read = read_allow_list(generated::kAllowListJson);
    // The file is part of the build; a broken one must not pass silently as an empty list.
    if (!read) {
      std::abort();
    }
    return std::move(*read);
  }();
  return rows;
}

std::expected<std::string, std::string> check_workspace_request(std::string_view origin,
                                                                std::string_view path,
                                                                std::string_view method,
                                                                std::optional<std::string_view> body) {
  if (path.size() > kWorkspacePathLimit) {
    return invalid();
  }
  const auto question = path.find('?');
  const auto path_part = path.substr(0, question);
  std::optional<std::string_view> query;
  if (question != std::string_view::npos) {
    query = path.substr(question + 1);
  }
  if (path_part.size() < 8 || !path_part.starts_with("/hosted/") ||
      path_part.find("..") != std::string_view::npos || !std::ranges::all_of(path_part, is_path_byte) ||
      path.find('#') != std::string_view::npos || has_control(path)) {
    return invalid();
  }
  const auto segments = split(path_part, '/');
  const auto rows = workspace_allow_list();
  const bool allowed = std::ranges::any_of(rows, [&](const AllowedWorkspaceRequest& row) {
    return row.method == method && path_matches(row.path, segments) && query_matches(query, row.query_keys);
  });
  if (!allowed) {
    return invalid();
  }
  if (method == "GET" ? body.has_value() : (body && body->size() > kWorkspaceRequestBodyLimit)) {
    return invalid();
  }
  auto base = support::url::parse(origin);
  if (!base) {
    return invalid();
  }
  auto resolved = support::url::parse(path, *base);
  if (!resolved || !resolved->same_origin(*base) || resolved->has_credentials() ||
      resolved->pathname() != path_part) {
    return invalid();
  }
  return std::string(resolved->href());
}

}  // namespace velkor_tarvo::workspace
