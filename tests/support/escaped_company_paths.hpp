#pragma once

// Company addresses whose path holds characters a browser escapes in a path, each beside the folder
// the browser resolves the console's own addresses under, written as the browser writes it (Chromium
// and WebKit alike): a page below such a path asks for "<folder>__velkor-window__/...".

#include <ostream>
#include <string>

namespace velkor_test {

struct EscapedCompanyPath {
  const char* name;
  // As typed in the console address.
  std::string typed;
  // The origin and folder of the page's own requests, as the browser writes them.
  std::string folder;
};

// A table's rows print by their name.
inline void PrintTo(const EscapedCompanyPath& c, std::ostream* os) {
  *os << c.name;
}

inline const EscapedCompanyPath kEscapedCompanyPaths[] = {
    {"caret", "https://console.example/a^b/", "https://console.example/a%5Eb/"},
    {"caret at the end of the folder", "https://console.example/team^/", "https://console.example/team%5E/"},
    {"caret in a folder above the page", "https://console.example/x^y/console",
     "https://console.example/x%5Ey/"},
    {"caret in the page's own name", "https://console.example/team/x^y", "https://console.example/team/"},
    {"grave accent", "https://console.example/a`b/", "https://console.example/a%60b/"},
    {"opening brace", "https://console.example/a{b/", "https://console.example/a%7Bb/"},
    {"closing brace", "https://console.example/a}b/", "https://console.example/a%7Db/"},
    {"question mark already escaped", "https://console.example/a%3Fb/", "https://console.example/a%3Fb/"},
    {"caret already escaped", "https://console.example/a%5Eb/", "https://console.example/a%5Eb/"},
    {"quotation mark", "https://console.example/a\"b/", "https://console.example/a%22b/"},
    {"angle brackets", "https://console.example/a<b>/", "https://console.example/a%3Cb%3E/"},
    {"all of them with a port", "https://console.example:8443/^`{}\"<>/",
     "https://console.example:8443/%5E%60%7B%7D%22%3C%3E/"},
};

}  // namespace velkor_test
