#pragma once

// The workspace page's calls to the company API: the fixed allow-list and the check every call
// passes before anything is sent.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

inline constexpr std::size_t kWorkspacePathLimit = 4'096;
inline constexpr std::size_t kWorkspaceParameterLimit = 128;
inline constexpr std::size_t kWorkspaceRequestBodyLimit = 40'000'000;

// One row: a segment of `path` that begins with "{" stands for one path segment.
struct AllowedWorkspaceRequest {
  std::string method;
  std::string path;
  std::vector<std::string> query_keys;
};

// The 67 rows, in order, read once from the data file embedded at build time.
std::span<const AllowedWorkspaceRequest> workspace_allow_list();

// Reads the allow-list data file's JSON text (an array of {"method", "path", "query_keys"}).
std::expected<std::vector<AllowedWorkspaceRequest>, std::string> read_allow_list(std::string_view json);

// The full address to send the request to, or kWorkspaceRequestInvalid. Pure. `origin` is the
// connection's normalised company address; `body` absent means no body (an empty text is a body).
std::expected<std::string, std::string> check_workspace_request(std::string_view origin,
                                                                std::string_view path,
                                                                std::string_view method,
                                                                std::optional<std::string_view> body);

}  // namespace velkor_tarvo::workspace
