#pragma once

// A "^" in a path is escaped ("%5E") by the URL standard's path percent-encode set, which holds it
// since a change later than node 20's URL and the web-platform-tests vectors kept here: both keep it
// raw. An answer of theirs (the parts "href", "pathname", "search", "hash") with the "^" of its path,
// when the path is not opaque, escaped as the standard now does.

#include <nlohmann/json.hpp>
#include <string>

namespace velkor_test {

inline nlohmann::json with_path_caret_escaped(const nlohmann::json& parts) {
  if (!parts.contains("pathname"))
    return parts;
  const std::string pathname = parts.at("pathname").get<std::string>();
  if (!pathname.starts_with('/') || pathname.find('^') == std::string::npos)
    return parts;
  std::string escaped;
  for (const char c : pathname)
    escaped += c == '^' ? std::string("%5E") : std::string(1, c);
  const std::string href = parts.at("href").get<std::string>();
  const std::size_t after =
      pathname.size() + parts.at("search").get<std::string>().size() + parts.at("hash").get<std::string>().size();
  nlohmann::json changed = parts;
  changed["pathname"] = escaped;
  changed["href"] = href.substr(0, href.size() - after) + escaped + href.substr(href.size() - after + pathname.size());
  return changed;
}

}  // namespace velkor_test
