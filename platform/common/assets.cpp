#include "platform/assets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "support/log.hpp"

namespace platform {
namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kContentTypes{
    TypeByExtension{".html", "text/html"}, TypeByExtension{".js", "text/javascript"},
    TypeByExtension{".css", "text/css"},   TypeByExtension{".svg", "image/svg+xml"},
    TypeByExtension{".txt", "text/plain"}, TypeByExtension{".woff2", "font/woff2"},
    TypeByExtension{".png", "image/png"},  TypeByExtension{".json", "application/json"},
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The directive's name, lower-cased, and its sources.
std::pair<std::string, std::string_view> split_directive(std::string_view directive) {
  const auto space = directive.find_first_of(" \t");
  std::string name(directive.substr(0, space));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return {name, space == std::string_view::npos ? std::string_view{} : trim(directive.substr(space))};
}

AssetResponse not_found() {
  AssetResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  response.headers.emplace_back("Content-Type", response.content_type);
  return response;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  for (const auto& entry : kContentTypes) {
    if (path.ends_with(entry.extension)) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

std::string extend_script_src(std::string_view policy, const std::vector<std::string>& hashes) {
  if (hashes.empty()) {
    return std::string(policy);
  }
  std::string added;
  for (const auto& hash : hashes) {
    added += ' ';
    added += hash;
  }

  std::vector<std::string> directives;
  std::optional<std::size_t> script_src;
  std::optional<std::size_t> default_src;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const auto end = std::min(policy.find(';', start), policy.size());
    const auto directive = trim(policy.substr(start, end - start));
    if (!directive.empty()) {
      const auto [name, sources] = split_directive(directive);
      if (name == "script-src" && !script_src) {
        script_src = directives.size();
      } else if (name == "default-src" && !default_src) {
        default_src = directives.size();
      }
      directives.emplace_back(directive);
    }
    start = end + 1;
  }

  if (script_src) {
    directives[*script_src] += added;
  } else if (default_src) {
    // Without script-src, scripts follow default-src: keep its sources and add the hashes.
    const auto sources = split_directive(directives[*default_src]).second;
    std::string directive = "script-src";
    if (!sources.empty()) {
      directive += ' ';
      directive += sources;
    }
    directives.insert(directives.begin() + static_cast<std::ptrdiff_t>(*default_src) + 1, directive + added);
  } else {
    // No policy restricts scripts; adding a directive would restrict them.
    return std::string(policy);
  }

  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) {
      out += "; ";
    }
    out += directive;
  }
  return out;
}

AssetResponse respond_to_asset_request(const AssetSource& source, std::string_view url,
                                       std::string_view content_security_policy) {
  if (!is_app_origin(url)) {
    return not_found();
  }
  std::string_view name = url.substr(kAppOrigin.size());
  name = name.substr(0, name.find_first_of("?#"));
  while (name.starts_with('/')) {
    name.remove_prefix(1);
  }
  if (name.empty()) {
    name = "index.html";
  }

  const std::string base = "/" + std::string(name);
  const std::array candidates{base, base + ".html", base + "/index.html", std::string("/index.html")};
  for (const auto& path : candidates) {
    auto bytes = source.get(path);
    if (!bytes) {
      continue;
    }
    if (path != base) {
      support::log::get("platform::assets")->debug("asset {} not found, falling back to {}", base, path);
    }
    AssetResponse response;
    response.path = path;
    response.content_type = std::string(content_type_for(path));
    response.body = std::move(*bytes);
    response.headers.emplace_back("Content-Type", response.content_type);
    if (response.content_type == "text/html" && !content_security_policy.empty()) {
      response.headers.emplace_back("Content-Security-Policy",
                                    extend_script_src(content_security_policy, source.script_hashes(path)));
    }
    return response;
  }
  return not_found();
}

}  // namespace platform
