// The web-platform-tests URL vectors, run against support::url.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/url.hpp"
#include "temp_dir.hpp"
#include "url_path_caret.hpp"

namespace {

namespace url = support::url;
using nlohmann::json;

// The vectors hold lone UTF-16 surrogates that a browser turns into U+FFFD before parsing; do the
// same to the escapes so that the strict JSON reader accepts the file.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
      return false;
    const unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
    } else if (c != '\\') {
      out.push_back(c);
    } else if (surrogate_at(i, 0xd800, 0xdbff) && surrogate_at(i + 6, 0xdc00, 0xdfff)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xd800, 0xdfff)) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text, i, 2);
      ++i;
    }
  }
  return out;
}

json load(const std::string& name) {
  const std::string text = velkor_test::read_file(std::string(VELKOR_TESTDATA_DIR) + "/url/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return json::parse(replace_lone_surrogates(text));
}

// The scheme the parser would see, lower-cased, or "" for none.
std::string sniff_scheme(std::string_view input) {
  std::string cleaned;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r')
      cleaned.push_back(c);
  }
  std::size_t b = 0;
  while (b < cleaned.size() && static_cast<unsigned char>(cleaned[b]) <= 0x20)
    ++b;
  std::string scheme;
  for (std::size_t i = b; i < cleaned.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(cleaned[i])));
    if (c == ':')
      return i == b ? "" : scheme;
    const bool ok =
        (c >= 'a' && c <= 'z') || (i > b && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok)
      return "";
    scheme.push_back(c);
  }
  return "";
}

bool is_http(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

struct Vector {
  std::string input;
  std::string base_text;  // "" when there is none
  std::string input_scheme;
  std::string base_scheme;
  std::string result_scheme;  // "" for a failure
  const json* c;
};

std::vector<Vector> url_vectors(const json& cases) {
  std::vector<Vector> out;
  for (const json& c : cases) {
    if (!c.is_object())
      continue;
    Vector v{c.at("input"), "", "", "", "", &c};
    if (c.contains("base") && c.at("base").is_string())
      v.base_text = c.at("base");
    v.input_scheme = sniff_scheme(v.input);
    v.base_scheme = sniff_scheme(v.base_text);
    if (!c.value("failure", false))
      v.result_scheme = sniff_scheme(c.at("href").get<std::string>());
    out.push_back(std::move(v));
  }
  return out;
}

// The base parsed with any scheme allowed; failing that, the input is parsed on its own.
std::expected<url::Url, url::ParseError> parse_vector(const Vector& v, const url::ParseOptions& options) {
  const auto base = v.base_text.empty() ? std::unexpected(url::ParseError::missing_scheme)
                                        : url::parse(v.base_text, {.allow_any_scheme = true});
  return base ? url::parse(v.input, *base, options) : url::parse(v.input, options);
}

// Compares every part the vector gives (a "^" of its path escaped, as the standard now escapes it);
// false (with a failure reported) when one differs.
bool parts_match(const json& vector, const url::Url& got, const url::ParseOptions& options) {
  const json c = velkor_test::with_path_caret_escaped(vector);
  bool ok = true;
  auto expect = [&](const char* field, std::string_view actual) {
    const std::string wanted = c.at(field).get<std::string>();
    if (actual != wanted) {
      ADD_FAILURE() << field << ": got \"" << actual << "\", want \"" << wanted << "\"";
      ok = false;
    }
  };
  expect("href", got.href());
  expect("protocol", got.protocol());
  expect("username", got.username());
  expect("password", got.password());
  expect("host", got.host());
  expect("hostname", got.hostname());
  expect("port", got.port());
  expect("pathname", got.pathname());
  expect("search", got.search());
  expect("hash", got.hash());
  if (c.contains("origin"))
    expect("origin", got.origin());
  // The serialisation parses back to itself.
  const auto again = url::parse(got.href(), options);
  if (!again || again->href() != got.href()) {
    ADD_FAILURE() << "the serialisation does not parse back to itself";
    ok = false;
  }
  return ok;
}

TEST(UrlVectors, EveryHttpVectorParsesAsExpectedAndOthersAreRefused) {
  const json cases = load("urltestdata.json");
  int applicable = 0, passed = 0, refused_others = 0;
  for (const Vector& v : url_vectors(cases)) {
    SCOPED_TRACE("input: " + v.input + "  base: " + v.base_text);
    const auto got = parse_vector(v, {});
    const bool failure = v.result_scheme.empty();
    const bool uses_http = failure
                               ? is_http(v.input_scheme) || (v.input_scheme.empty() && is_http(v.base_scheme))
                               : is_http(v.result_scheme);
    if (!uses_http) {
      // Refused, also when a relative reference would take a non-special base's scheme; an input
      // naming a scheme of its own is refused for that scheme.
      EXPECT_FALSE(got.has_value()) << "a non-http result must be refused: " << got->href();
      if (!got && !v.input_scheme.empty() && !is_http(v.input_scheme)) {
        EXPECT_EQ(got.error(), url::ParseError::unsupported_scheme) << url::describe(got.error());
      }
      refused_others += got.has_value() ? 0 : 1;
      continue;
    }
    ++applicable;
    if (failure) {
      EXPECT_FALSE(got.has_value()) << got->href();
      passed += got.has_value() ? 0 : 1;
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "refused: " << url::describe(got.error());
      continue;
    }
    passed += parts_match(*v.c, *got, {}) ? 1 : 0;
  }
  std::cout << "urltestdata, http(s) only: " << applicable << " http(s) vectors run, " << passed
            << " passed; " << refused_others << " other vectors refused\n";
  EXPECT_GT(applicable, 300);
  EXPECT_EQ(passed, applicable);
}

TEST(UrlVectors, EveryVectorParsesAsExpectedWithAnyScheme) {
  const json cases = load("urltestdata.json");
  const url::ParseOptions any{.allow_any_scheme = true};
  int applicable = 0, passed = 0, non_special = 0, other_special = 0;
  for (const Vector& v : url_vectors(cases)) {
    SCOPED_TRACE("input: " + v.input + "  base: " + v.base_text);
    const auto got = parse_vector(v, any);
    ++applicable;
    if (v.result_scheme.empty()) {
      EXPECT_FALSE(got.has_value()) << got->href();
      passed += got.has_value() ? 0 : 1;
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "refused: " << url::describe(got.error());
      continue;
    }
    const bool special = v.result_scheme == "file" || v.result_scheme == "ftp" || v.result_scheme == "ws" ||
                         v.result_scheme == "wss";
    if (!is_http(v.result_scheme))
      ++(special ? other_special : non_special);
    passed += parts_match(*v.c, *got, any) ? 1 : 0;
  }
  std::cout << "urltestdata, any scheme: " << applicable << " vectors run (" << non_special
            << " with a non-special result, " << other_special << " with a file, ftp, ws or wss result), "
            << passed << " passed\n";
  EXPECT_GT(applicable, 550);
  EXPECT_GT(non_special, 100);
  EXPECT_GT(other_special, 20);
  EXPECT_EQ(passed, applicable);
}

TEST(UrlVectors, ToAsciiHosts) {
  const json cases = load("toascii.json");
  int run = 0, passed = 0;
  for (const json& c : cases) {
    if (!c.is_object())
      continue;
    ++run;
    const std::string input = c.at("input");
    SCOPED_TRACE("host: " + input);
    const auto got = url::parse("https://" + input + "/x");
    if (c.at("output").is_null()) {
      EXPECT_FALSE(got.has_value()) << got->href();
      passed += got.has_value() ? 0 : 1;
      continue;
    }
    const std::string output = c.at("output");
    ASSERT_TRUE(got.has_value()) << url::describe(got.error());
    EXPECT_EQ(got->hostname(), output);
    EXPECT_EQ(got->host(), output);
    EXPECT_EQ(got->href(), "https://" + output + "/x");
    passed += got->href() == "https://" + output + "/x" ? 1 : 0;
  }
  std::cout << "toascii: " << run << " vectors run, " << passed << " passed\n";
  EXPECT_EQ(run, 43);
  EXPECT_EQ(passed, run);
}

TEST(UrlVectors, FormUrlencodedParser) {
  const json cases = load("urlencoded-parser-data.json");
  int run = 0, passed = 0;
  for (const json& c : cases) {
    ++run;
    const std::string input = c.at("input");
    SCOPED_TRACE("form: " + input);
    url::FormPairs expected;
    for (const json& pair : c.at("output"))
      expected.emplace_back(pair.at(0), pair.at(1));
    const url::FormPairs got = url::parse_form_urlencoded(input);
    EXPECT_EQ(got, expected);
    // What the serializer writes parses back to the same pairs.
    EXPECT_EQ(url::parse_form_urlencoded(url::serialize_form_urlencoded(got)), got);
    passed += got == expected ? 1 : 0;
  }
  std::cout << "urlencoded: " << run << " vectors run, " << passed << " passed\n";
  EXPECT_EQ(run, 35);
  EXPECT_EQ(passed, run);
}

}  // namespace
