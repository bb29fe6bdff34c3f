#pragma once

// A "^" in a path is escaped ("%5E") by the URL standard's path percent-encode set, which holds it
// since a change later than node 20's URL and the web-platform-tests vectors kept here: both keep it
// raw. An answer of theirs (the parts "href", "protocol", "pathname") with the "^" of its path,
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
  // The path follows the authority ("//" up to the next "/"), or the scheme, or the "/." that keeps a
  // hostless path starting with "//" from reading as an authority.
  const std::string href = parts.at("href").get<std::string>();
  const std::size_t scheme = parts.at("protocol").get<std::string>().size();
  std::size_t at = scheme;
  if (href.compare(scheme, 2, "//") == 0)
    at = href.find('/', scheme + 2);
  else if (href.compare(scheme, 2, "/.") == 0 && pathname.starts_with("//"))
    at = scheme + 2;
  if (at == std::string::npos || href.compare(at, pathname.size(), pathname) != 0)
    return parts;
  nlohmann::json changed = parts;
  changed["pathname"] = escaped;
  changed["href"] = href.substr(0, at) + escaped + href.substr(at + pathname.size());
  return changed;
}

}  // namespace velkor_test
