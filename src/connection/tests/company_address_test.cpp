#include "connection/company_address.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "lazy.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::connection {
namespace {

struct AddressCase {
  const char* name;
  velkor_test::Lazy<std::string> input;
  // The serialisation when accepted, else the sentence.
  std::optional<std::string> normalised;
  std::string_view error = {};
};

// Registration prints every row: its name is enough.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.name;
}

std::string long_address(std::size_t bytes) {
  std::string prefix = "https://example.com/";
  return prefix + std::string(bytes - prefix.size(), 'a');
}

class NormalizeConsoleAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(NormalizeConsoleAddress, AnswersTheRuleThatDecides) {
  const auto& c = GetParam();
  auto result = normalize_console_address(*c.input);
  if (c.normalised) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->href(), *c.normalised);
  } else {
    ASSERT_FALSE(result.has_value()) << result->href();
    EXPECT_EQ(result.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeConsoleAddress,
    testing::Values(
        AddressCase{"exactly_2048_bytes", [] { return long_address(2048); }, long_address(2048)},
        AddressCase{"bytes_2049", [] { return long_address(2049); }, std::nullopt, kAddressInvalid},
        // Over-long and blank at once: the length rule decides.
        AddressCase{"long_and_blank", [] { return " " + long_address(2049); }, std::nullopt, kAddressInvalid},
        AddressCase{"leading_space", " https://example.com/", std::nullopt, kAddressInvalid},
        AddressCase{"trailing_line_break", "https://example.com/\n", std::nullopt, kAddressInvalid},
        AddressCase{"inner_tab", "https://exa\tmple.com/", std::nullopt, kAddressInvalid},
        AddressCase{"no_break_space", "https://example.com/\u00a0", std::nullopt, kAddressInvalid},
        AddressCase{"ideographic_space", "https://example.com/\u3000", std::nullopt, kAddressInvalid},
        AddressCase{"next_line", "https://example.com/\u0085", std::nullopt, kAddressInvalid},
        AddressCase{"no_scheme", "example.com", std::nullopt, kAddressIncomplete},
        AddressCase{"bare_path", "/hosted", std::nullopt, kAddressIncomplete},
        AddressCase{"empty_host", "https://", std::nullopt, kAddressIncomplete},
        AddressCase{"bad_port", "https://example.com:99999/", std::nullopt, kAddressIncomplete},
        AddressCase{"other_scheme", "ftp://example.com/", std::nullopt, kAddressRefused},
        AddressCase{"host_and_port_only", "localhost:3000", std::nullopt, kAddressRefused},
        AddressCase{"other_scheme_well_formed", "sc://example.com/", std::nullopt, kAddressRefused},
        // Not an address under any scheme: the parse decides before the scheme is judged.
        AddressCase{"other_scheme_unclosed_ipv6", "sc://[::1/", std::nullopt, kAddressIncomplete},
        AddressCase{"ftp_bad_port", "ftp://a.example:99999/", std::nullopt, kAddressIncomplete},
        AddressCase{"ws_unclosed_ipv6", "ws://[::1/", std::nullopt, kAddressIncomplete},
        AddressCase{"wss_bad_escape_in_host", "wss://a%zz:/", std::nullopt, kAddressIncomplete},
        AddressCase{"file_bad_escape_in_host", "file://a%zz/", std::nullopt, kAddressIncomplete},
        AddressCase{"ws_well_formed", "ws://a.example/", std::nullopt, kAddressRefused},
        AddressCase{"wss_well_formed", "wss://a.example:8443/x", std::nullopt, kAddressRefused},
        AddressCase{"file_well_formed", "file:///C:/console", std::nullopt, kAddressRefused},
        AddressCase{"file_with_host", "file://a.example/", std::nullopt, kAddressRefused},
        AddressCase{"upper_case_default_port", "HTTPS://Example.COM:443", "https://example.com/"},
        AddressCase{"path_kept", "https://example.com/console/", "https://example.com/console/"},
        AddressCase{"dot_segments", "https://example.com/a/../b", "https://example.com/b"},
        AddressCase{"idna_host", "https://B\u00fccher.example/", "https://xn--bcher-kva.example/"},
        AddressCase{"other_port", "https://example.com:8443", "https://example.com:8443/"},
        AddressCase{"http_private_network", "http://192.168.1.10/", std::nullopt, kAddressRefused},
        AddressCase{"http_public_host", "http://example.com/", std::nullopt, kAddressRefused},
        AddressCase{"http_localhost", "http://LOCALHOST:8080", "http://localhost:8080/"},
        AddressCase{"http_loopback", "http://127.0.0.1:3000/", "http://127.0.0.1:3000/"},
        AddressCase{"http_loopback_short", "http://127.1:3000", "http://127.0.0.1:3000/"},
        AddressCase{"http_loopback_v6", "http://[0:0::1]/", "http://[::1]/"},
        AddressCase{"http_other_loopback", "http://127.0.0.2/", std::nullopt, kAddressRefused},
        AddressCase{"user_name", "https://user@example.com/", std::nullopt, kAddressRefused},
        AddressCase{"password", "https://:secret@example.com/", std::nullopt, kAddressRefused},
        AddressCase{"empty_userinfo", "https://@example.com/", "https://example.com/"},
        AddressCase{"query", "https://example.com/?a=1", std::nullopt, kAddressRefused},
        AddressCase{"empty_query", "https://example.com/?", std::nullopt, kAddressRefused},
        AddressCase{"route_fragment", "https://example.com/#/team-a/chat_1",
                    "https://example.com/#/team-a/chat_1"},
        AddressCase{"empty_fragment", "https://example.com/#", std::nullopt, kAddressRefused},
        AddressCase{"fragment_not_route", "https://example.com/#team", std::nullopt, kAddressRefused},
        AddressCase{"fragment_with_dot", "https://example.com/#/a.b", std::nullopt, kAddressRefused},
        AddressCase{"fragment_with_question_mark", "https://example.com/#/a?b", std::nullopt,
                    kAddressRefused},
        AddressCase{"fragment_encoded", "https://example.com/#/%C3%A9", std::nullopt, kAddressRefused}),
    velkor_test::case_name(&AddressCase::name));

TEST(CompanyApiAddress, KeepsOriginAndReplacesPathQueryAndFragment) {
  auto base = normalize_console_address("https://Example.com:8443/console/#/chat");
  ASSERT_TRUE(base);
  auto api = company_api_address(*base, "/hosted/auth/device/start");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->href(), "https://example.com:8443/hosted/auth/device/start");
}

class ConsoleAddressFile : public testing::Test {
 protected:
  void write(const std::string& bytes) { std::ofstream(folder_ / "console-url", std::ios::binary) << bytes; }

  velkor_test::TempDir temp_{"console-address"};
  const std::filesystem::path folder_ = temp_.path();
};

TEST_F(ConsoleAddressFile, AnswersTheSavedAddressNormalised) {
  write("https://Company.example/console/#/chat");
  auto answer = console_address(folder_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://company.example/console/#/chat");
}

TEST_F(ConsoleAddressFile, FallsBackToTheDefaultAndLeavesTheFileAlone) {
  const std::string bad[] = {"https://company.example/\n", "http://10.0.0.1/", "\xff\xfe", "",
                             long_address(2049)};
  for (const auto& content : bad) {
    write(content);
    auto answer = console_address(folder_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kDefaultConsoleAddress) << content;
    EXPECT_EQ(velkor_test::read_file(folder_ / "console-url"), content);
  }
}

TEST_F(ConsoleAddressFile, MissingFileOrFolderGivesTheDefault) {
  EXPECT_EQ(console_address(folder_).value(), kDefaultConsoleAddress);
  EXPECT_EQ(console_address(folder_ / "absent").value(), kDefaultConsoleAddress);
}

TEST_F(ConsoleAddressFile, UnresolvableFolderAnswersItsError) {
  auto answer = console_address(std::unexpected(std::string("sin carpeta")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sin carpeta");
}

TEST(DefaultConsoleAddress, PassesItsOwnRules) {
  auto normalised = normalize_console_address(kDefaultConsoleAddress);
  ASSERT_TRUE(normalised);
  EXPECT_EQ(normalised->href(), kDefaultConsoleAddress);
}

}  // namespace
}  // namespace velkor_tarvo::connection
