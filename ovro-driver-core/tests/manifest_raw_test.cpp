// Reading a manifest document into its raw records: every message of the reader, the empty-value and
// null rules, the two path forms and the position attached to a failure.

#include "ovro_driver_core/manifest_raw.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"

namespace {

namespace core = ovro_driver_core;

struct ReaderCase {
  std::string_view yaml;
  std::string_view message;
};

std::ostream& operator<<(std::ostream& out, const ReaderCase& c) {
  return out << c.yaml;
}

const std::string kDeepValue =
    "version: 3\nresources:\n  driver_configuration:\n    changes:\n      - key: a\n"
    "        value: " +
    std::string(130, '[') + std::string(130, ']') + "\n";

class ManifestReaderMessage : public testing::TestWithParam<ReaderCase> {};

TEST_P(ManifestReaderMessage, IsTheFirstFailure) {
  auto read = core::parse_raw_manifest_yaml(GetParam().yaml);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestReaderMessage,
    testing::Values(
        ReaderCase{"# nothing\n", "missing field `version`"}, ReaderCase{"---\n", "missing field `version`"},
        ReaderCase{"version: 3\n---\nversion: 3\n",
                   "deserializing from YAML containing more than one document is not supported"},
        ReaderCase{"version: 3\nallow: [click]\n", "invalid type: sequence, expected struct RawToolSet"},
        ReaderCase{"version: 3\nallow: ~\n", "invalid type: unit value, expected struct RawToolSet"},
        ReaderCase{
            "Version: 3\n",
            "unknown field `Version`, expected one of `version`, `mode`, `expires_after`, `idle_timeout`, "
            "`resources`, `allow`, `deny`, `ask`"},
        ReaderCase{
            "version: 3\nresources:\n  network: []\n",
            "unknown field `network`, expected one of `apps`, `browser`, `desktop`, `files`, `processes`, "
            "`driver_configuration`, `computer_history`"},
        ReaderCase{"version: 3\nresources:\n  files:\n    exec: []\n",
                   "unknown field `exec`, expected `read` or `write`"},
        ReaderCase{"version: 3\nallow:\n  tool: []\n", "unknown field `tool`, expected `tools`"},
        ReaderCase{"version: 3\ndeny: {}\ndeny: {}\n", "duplicate field `deny`"},
        ReaderCase{"version: '3'\n", "invalid type: string \"3\", expected u32"},
        ReaderCase{"version: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        ReaderCase{"version: -1\n", "invalid type: integer `-1`, expected u32"},
        ReaderCase{"version: 1.0\n", "invalid type: floating point `1`, expected u32"},
        ReaderCase{"version: 03\n", "invalid type: string \"03\", expected u32"},
        ReaderCase{"version: -012\n", "invalid type: string \"-012\", expected u32"},
        ReaderCase{"version: 18446744073709551616\n",
                   "invalid value: integer `18446744073709551616`, expected u32"},
        ReaderCase{"version: -18446744073709551616\n",
                   "invalid type: integer `-18446744073709551616`, expected u32"},
        ReaderCase{"version: 0x10000000000000000\n",
                   "invalid value: integer `18446744073709551616`, expected u32"},
        ReaderCase{"version: 0o2000000000000000000000\n",
                   "invalid value: integer `18446744073709551616`, expected u32"},
        ReaderCase{"version: -0b10000000000000000000000000000000000000000000000000000000000000000\n",
                   "invalid type: integer `-18446744073709551616`, expected u32"},
        ReaderCase{"version: 3\nresources:\n  processes:\n    terminate: [-0x8000000000000001]\n",
                   "invalid value: integer `-9223372036854775809`, expected i64"},
        ReaderCase{"version: 3\nresources:\n  processes:\n    terminate: [-0xFFFFFFFFFFFFFFFF]\n",
                   "invalid value: integer `-18446744073709551615`, expected i64"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    windows:\n"
                   "      - {pid: 1, window_id: 0x10000000000000000}\n",
                   "invalid value: integer `18446744073709551616`, expected u64"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    windows:\n"
                   "      - {pid: 1, window_id: 123456789012345678901234567890}\n",
                   "invalid value: integer `123456789012345678901234567890`, expected u64"},
        ReaderCase{"version: 3\nresources:\n  processes:\n    terminate: [-9223372036854775809]\n",
                   "invalid value: integer `-9223372036854775809`, expected i64"},
        ReaderCase{"\xEF\xBB\xBFversion: 3\nmode: [a]\n", "invalid type: sequence, expected a string"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    windows:\n      - {pid: 1, window_id: -1}\n",
                   "invalid type: integer `-1`, expected u64"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    display: 'true'\n",
                   "invalid type: string \"true\", expected a boolean"},
        ReaderCase{"version: 3\nresources:\n  apps:\n    - {launch: 1}\n",
                   "invalid type: integer `1`, expected a boolean"},
        ReaderCase{"version: 3\nresources:\n  apps:\n    - {launch: yes}\n",
                   "invalid type: string \"yes\", expected a boolean"},
        ReaderCase{"version: 3\nallow:\n  tools: click\n",
                   "invalid type: string \"click\", expected a sequence"},
        ReaderCase{"version: 3\nallow:\n  tools: [[click]]\n", "invalid type: sequence, expected a string"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [123]\n",
                   "data did not match any variant of untagged enum RawPathResource"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [{dir: /a, recursive: yes}]\n",
                   "data did not match any variant of untagged enum RawPathResource"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [{dir: /a, dir: /b}]\n",
                   "data did not match any variant of untagged enum RawPathResource"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [{recursive: true}]\n",
                   "data did not match any variant of untagged enum RawPathResource"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [[/a]]\n",
                   "data did not match any variant of untagged enum RawPathResource"},
        ReaderCase{"version: 3\nresources:\n  files:\n    read: [!Dir {dir: /a}]\n",
                   "unsupported tag `!Dir`"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    windows:\n      - {window_id: 4}\n",
                   "missing field `pid`"},
        ReaderCase{"version: 3\nresources:\n  desktop:\n    windows:\n      - {}\n", "missing field `pid`"},
        ReaderCase{"version: 3\nresources:\n  browser:\n    profiles:\n      - {}\n", "missing field `kind`"},
        ReaderCase{"version: 3\nresources:\n  driver_configuration:\n    changes:\n      - {key: a}\n",
                   "missing field `value`"},
        ReaderCase{"version: 3\nresources:\n  processes:\n    terminate: [9223372036854775808]\n",
                   "invalid value: integer `9223372036854775808`, expected i64"},
        ReaderCase{"[1]\n", "invalid type: sequence, expected struct RawManifest"},
        ReaderCase{"version: 3\n? [a]\n: 1\n", "invalid type: sequence, expected field identifier"},
        ReaderCase{"version: 3\nmode: [a]\n", "invalid type: sequence, expected a string"},
        ReaderCase{"version: 3\nvalue: *missing\n", "unknown anchor"},
        ReaderCase{kDeepValue, "recursion limit exceeded"}),
    velkor_test::case_name(&ReaderCase::yaml));

TEST(ManifestReader, ExampleVersionThreeManifest) {
  auto read = core::parse_raw_manifest_yaml(
      "version: 3\n"
      "expires_after: 8h\n"
      "idle_timeout: 30m\n"
      "allow:\n"
      "  tools: [list_apps, get_window_state, click, type_text]\n"
      "resources:\n"
      "  files:\n"
      "    read: [/srv/data/report.txt]\n"
      "    write:\n"
      "      - {dir: /srv/out, recursive: true, note: skipped}\n"
      "  desktop:\n"
      "    windows:\n"
      "      - {pid: 42, window_id: 0x10}\n"
      "  computer_history:\n"
      "    operations: [status, query]\n");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->version, 3u);
  EXPECT_FALSE(read->mode);
  EXPECT_EQ(read->expires_after, "8h");
  EXPECT_EQ(read->idle_timeout, "30m");
  EXPECT_EQ(read->allow.tools,
            (std::vector<std::string>{"list_apps", "get_window_state", "click", "type_text"}));
  EXPECT_TRUE(read->deny.tools.empty());
  EXPECT_FALSE(read->ask);
  ASSERT_EQ(read->resources.files.read.size(), 1u);
  EXPECT_EQ(std::get<std::string>(read->resources.files.read[0]), "/srv/data/report.txt");
  EXPECT_EQ(std::get<core::RawDirectoryResource>(read->resources.files.write[0]),
            (core::RawDirectoryResource{"/srv/out", true}));
  EXPECT_EQ(read->resources.desktop.windows[0], (core::RawDesktopWindow{42, 16}));
  EXPECT_EQ(read->resources.computer_history.operations, (std::vector<std::string>{"status", "query"}));
}

TEST(ManifestReader, EmptyValuesNullsAndText) {
  auto read = core::parse_raw_manifest_yaml(
      "version: 0x3\n"
      "mode: 30\n"
      "expires_after: ~\n"
      "idle_timeout:\n"
      "deny:\n"
      "ask: {}\n"
      "resources:\n"
      "  apps:\n"
      "    - {}\n"
      "    - {bundle_id: 'null', executable: Null}\n"
      "  browser:\n"
      "    profiles: [{kind: ~}]\n"
      "  files:\n"
      "    read: ['123', {dir: /d}]\n"
      "  driver_configuration:\n"
      "    changes:\n"
      "      - key: k\n"
      "        value: {a: [1, true, ~]}\n");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->version, 3u);
  EXPECT_EQ(read->mode, "30");
  EXPECT_FALSE(read->expires_after);
  EXPECT_FALSE(read->idle_timeout);
  EXPECT_TRUE(read->deny.tools.empty());
  ASSERT_TRUE(read->ask);
  EXPECT_TRUE(read->ask->tools.empty());
  EXPECT_EQ(read->resources.apps[0], core::RawApplicationResource{});
  EXPECT_EQ(read->resources.apps[1].bundle_id, "null");
  EXPECT_FALSE(read->resources.apps[1].executable);
  EXPECT_EQ(read->resources.browser.profiles[0].kind, "~");
  EXPECT_EQ(std::get<std::string>(read->resources.files.read[0]), "123");
  EXPECT_EQ(std::get<core::RawDirectoryResource>(read->resources.files.read[1]),
            (core::RawDirectoryResource{"/d", false}));
  EXPECT_EQ(read->resources.driver_configuration.changes[0].value,
            support::json::Value::parse(R"({"a":[1,true,null]})"));

  auto absent = core::parse_raw_manifest_yaml("version: 2\nask: ~\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->ask);
}

TEST(ManifestReader, FailuresCarryTheirPosition) {
  auto read = core::parse_raw_manifest_yaml("version: 3\nresources:\n  files:\n    read:\n      - 123\n");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(
      read.error().to_string(),
      "resources.files.read[0]: data did not match any variant of untagged enum RawPathResource at line 5 "
      "column 9");
}

}  // namespace
