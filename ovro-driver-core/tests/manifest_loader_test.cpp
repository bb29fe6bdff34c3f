// Loading a manifest file: identity, the loader's and the resource rules' messages, safe path
// resolution against a real folder tree, and the file-opening safeguards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "case_name.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;

// sha256sum of the label, a zero byte and the file, computed by the shell.
std::string shell_identity(const std::string& label, const fs::path& file) {
  const std::string command = "{ printf '" + label + "\\0'; cat '" + file.string() + "'; } | sha256sum";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  char digest[65] = {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

class ManifestLoad : public testing::Test {
 protected:
  // Loads `text` written to a fresh file; `{root}` in it stands for the test's folder.
  std::expected<std::shared_ptr<core::LoadedCapabilityManifest>, std::string> load(std::string text) {
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
      text.replace(at, 6, root());
    }
    const fs::path file = dir_.write("manifest-" + std::to_string(++count_) + ".yaml", text);
    return core::load_capability_manifest(file.string());
  }
  std::string error_of(const std::string& text) {
    auto loaded = load(text);
    return loaded ? "loaded" : loaded.error();
  }
  std::string root() const { return fs::canonical(dir_.path()).string(); }

  velkor_test::TempDir dir_{"manifest"};
  int count_ = 0;
};

constexpr std::string_view kV3 = "version: 3\nallow:\n  tools: [click]\n";

TEST_F(ManifestLoad, IdentityIsTheDigestOfLabelAndBytes) {
  const fs::path v3 =
      dir_.write("v3.yaml", "version: 3\nexpires_after: 8h\nidle_timeout: 30m\nallow:\n  tools: [click]\n");
  auto loaded = core::load_capability_manifest(v3.string());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)->identity, shell_identity("ovro-driver-capability-manifest-v3", v3));

  const fs::path v2 = dir_.write("v2.yaml",
                                 "version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\n"
                                 "allow: {tools: [click]}\n");
  auto legacy = core::load_capability_manifest(v2.string());
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_EQ((*legacy)->identity, shell_identity("ovro-driver-session-policy-v2", v2));

  const std::string before = (*loaded)->identity;
  dir_.write("v3.yaml", "version: 3\nexpires_after: 8h\nidle_timeout: 30m\nallow:\n  tools: [click]\n\n");
  auto again = core::load_capability_manifest(v3.string());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE((*again)->identity, before);
  EXPECT_EQ((*again)->identity, shell_identity("ovro-driver-capability-manifest-v3", v3));
}

TEST_F(ManifestLoad, DecisionSetsAndDurations) {
  auto loaded = load(
      "version: 2\nmode: autonomous\nexpires_after: ' +30m '\nidle_timeout: 30m\n"
      "allow: {tools: [' click ', type_text_chars]}\nask: {tools: [scroll]}\ndeny: {tools: [drag]}\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const auto& m = **loaded;
  EXPECT_EQ(m.allow_tools, (std::set<std::string, std::less<>>{"click", "type_text"}));
  EXPECT_EQ(m.deny_tools, (std::set<std::string, std::less<>>{"drag", "scroll"}));
  EXPECT_EQ(m.idle_timeout, std::chrono::seconds(1800));
  EXPECT_TRUE(m.expires_at_unix_ms.has_value());

  auto open = load("version: 3\nidle_timeout: 999h\nallow: {tools: [click]}\n");
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_FALSE((*open)->expires_at_unix_ms);
}

struct LoadCase {
  std::string_view yaml;
  std::string_view message;  // "{root}" is the test folder
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) {
  return out << c.yaml;
}

class ManifestLoadMessage : public ManifestLoad, public testing::WithParamInterface<LoadCase> {
 protected:
  void SetUp() override {
    dir_.write("existing/file.txt", "x");
    fs::create_directories(dir_ / "existing/sub");
    fs::create_symlink(dir_ / "nowhere", dir_ / "existing/dangling");
  }
};

TEST_P(ManifestLoadMessage, IsTheLoadError) {
  std::string expected(GetParam().message);
  for (std::size_t at; (at = expected.find("{root}")) != std::string::npos;) {
    expected.replace(at, 6, root());
  }
  EXPECT_EQ(error_of(std::string(GetParam().yaml)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, ManifestLoadMessage,
    testing::Values(
        LoadCase{"version: 4\nallow: {tools: [click]}\n",
                 "unsupported capability manifest version 4; expected 1, 2, or 3"},
        LoadCase{"version: 0\n", "unsupported capability manifest version 0; expected 1, 2, or 3"},
        LoadCase{"version: 3\nmode: bounded\nallow: {tools: [click]}\n",
                 "capability manifest version 3 must not declare mode"},
        LoadCase{"version: 1\nmode: Bounded\n", "legacy capability manifest mode must be bounded"},
        LoadCase{"version: 2\nmode: bounded\nexpires_after: 1h\n",
                 "legacy capability manifests require expires_after and idle_timeout"},
        LoadCase{"version: 3\nexpires_after: '30'\n", "invalid duration unit in '30'; expected s, m, or h"},
        LoadCase{"version: 3\nexpires_after: 30x\n", "invalid duration unit in '30x'; expected s, m, or h"},
        LoadCase{"version: 3\nexpires_after: xh\n", "invalid duration 'xh'; use forms such as 30m or 8h"},
        LoadCase{"version: 3\nexpires_after: m\n", "invalid duration 'm'; use forms such as 30m or 8h"},
        LoadCase{"version: 3\nexpires_after: -5m\n", "invalid duration '-5m'; use forms such as 30m or 8h"},
        LoadCase{"version: 3\nexpires_after: 18446744073709551616s\n",
                 "invalid duration '18446744073709551616s'; use forms such as 30m or 8h"},
        LoadCase{"version: 3\nexpires_after: 0s\n",
                 "expires_after must be greater than zero and no more than 24h"},
        LoadCase{"version: 3\nexpires_after: 1441m\n",
                 "expires_after must be greater than zero and no more than 24h"},
        LoadCase{"version: 3\nexpires_after: 18446744073709551615h\n",
                 "expires_after must be greater than zero and no more than 24h"},
        LoadCase{
            "version: 3\nexpires_after: 30m\nidle_timeout: 8h\n",
            "idle_timeout must be greater than zero and no more than expires_after when both are declared"},
        LoadCase{"version: 3\nallow: {tools: [clck]}\n",
                 "capability manifest allow.tools contains unknown or unreviewed tool 'clck'"},
        LoadCase{"version: 3\nallow: {tools: ['  ']}\n",
                 "capability manifest allow.tools contains unknown or unreviewed tool '  '"},
        LoadCase{"version: 3\nallow: {tools: [' click ', click]}\n",
                 "capability manifest allow.tools repeats 'click'"},
        LoadCase{"version: 3\nallow: {tools: [type_text, type_text_chars]}\n",
                 "capability manifest allow.tools repeats 'type_text'"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nask: {tools: []}\n",
                 "capability manifest version 3 does not support ask.tools"},
        LoadCase{"version: 3\nallow: {tools: []}\n", "capability manifest allow.tools must not be empty"},
        LoadCase{"version: 3\nallow:\n", "capability manifest allow.tools must not be empty"},
        LoadCase{"version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: "
                 "[click]}\nask: {tools: [click]}\n",
                 "capability manifest tool 'click' appears in more than one decision set"},
        LoadCase{"version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: "
                 "[drag]}\nask: {tools: [click]}\n"
                 "deny: {tools: [click]}\n",
                 "capability manifest tool 'click' appears in more than one decision set"},
        LoadCase{"version: 1\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: [click]}\n"
                 "resources: {browser: {profiles: [{kind: isolated}]}}\n",
                 "browser profiles require capability manifest version 2 or later"},
        LoadCase{"version: 1\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: [click]}\n"
                 "resources: {apps: [{bundle_id: a}]}\n",
                 "application identity resources require capability manifest version 2 or later"},
        LoadCase{"version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: [click]}\n"
                 "resources: {computer_history: {operations: [status]}}\n",
                 "computer_history resources require capability manifest version 3"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate, click]}\nresources: {browser: {origins: "
                 "['https://a.example']}}\n",
                 "origin-scoped capability manifests cannot allow 'click' because it bypasses the typed "
                 "browser origin adapter"},
        // Resources.
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {desktop: {applications: [0]}}\n",
                 "desktop applications entries must be positive pids"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {processes: {terminate: [10, 10]}}\n",
                 "processes.terminate repeats pid 10"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {desktop: {windows: [{pid: 5, window_id: "
                 "0}]}}\n",
                 "desktop windows entries require positive pid and window_id"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {desktop: {windows: [{pid: 5, window_id: "
                 "1}, {pid: 5, window_id: 1}]}}\n",
                 "desktop windows repeats pid 5 window 1"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {browser: {existing_profiles: [{pid: -1, "
                 "window_id: 1}]}}\n",
                 "browser existing_profiles entries require positive pid and window_id"},
        LoadCase{
            "version: 3\nallow: {tools: [click]}\nresources: {browser: {profiles: [{kind: Isolated}]}}\n",
            "unsupported browser profile kind 'Isolated'; expected isolated or existing_profile"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['https://A.example']}}\n",
                 "browser origin 'https://A.example' must be an exact canonical origin without a path"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['https://a.example:443']}}\n",
                 "browser origin 'https://a.example:443' must be an exact canonical origin without a path"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['https://a.example/x']}}\n",
                 "browser origin 'https://a.example/x' must be an exact canonical origin without a path"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['https://u@a.example']}}\n",
                 "browser origin 'https://u@a.example' must be an exact canonical origin without a path"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['ftp://a.example']}}\n",
                 "browser URL or origin 'ftp://a.example' must use http or https"},
        LoadCase{
            "version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: [a.example]}}\n",
            "invalid browser URL or origin 'a.example'"},
        LoadCase{"version: 3\nallow: {tools: [browser_navigate]}\nresources: {browser: {origins: "
                 "['https://a.example/', 'https://a.example']}}\n",
                 "browser origins repeats 'https://a.example'"},
        LoadCase{
            "version: 3\nallow: {tools: [click]}\nresources: {apps: [{bundle_id: a, executable: /bin/sh}]}\n",
            "each application resource must declare exactly one of bundle_id or executable"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {apps: [{bundle_id: '  '}]}\n",
                 "each application resource must declare exactly one of bundle_id or executable"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {apps: [{executable: bin/sh}]}\n",
                 "application executable identities must be canonical absolute paths"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {apps: [{bundle_id: a, windows: ALL}]}\n",
                 "unsupported application windows scope 'ALL'; expected all"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {apps: [{bundle_id: a, terminate: Any}]}\n",
                 "unsupported application terminate scope 'Any'; expected deny, driver_launched, or any"},
        LoadCase{
            "version: 3\nallow: {tools: [click]}\nresources: {apps: [{bundle_id: a}, {bundle_id: ' a'}]}\n",
            "application resources repeat an identity"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {apps: [{executable: "
                 "'{root}/existing/dangling'}]}\n",
                 "path contains a broken symbolic link"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {read: ['{root}/x/../y']}}\n",
                 "files.read path '{root}/x/../y' must be absolute and contain no '..' components"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {read: [data/x]}}\n",
                 "files.read path 'data/x' must be absolute and contain no '..' components"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {read: [/]}}\n",
                 "files.read path '/' must not name a filesystem root"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {write: ['{root}/existing/']}}\n",
                 "files.write path '{root}/existing/' must not end with a directory separator"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {read: "
                 "['{root}/existing/file.txt/new']}}\n",
                 "files.read path '{root}/existing/file.txt/new' could not be resolved safely: deepest "
                 "existing ancestor is not a directory"},
        LoadCase{
            "version: 3\nallow: {tools: [click]}\nresources: {files: {read: ['{root}/existing/dangling']}}\n",
            "files.read path '{root}/existing/dangling' could not be resolved safely: path contains a broken "
            "symbolic link"},
        LoadCase{"version: 1\nmode: bounded\nexpires_after: 1h\nidle_timeout: 1h\nallow: {tools: [click]}\n"
                 "resources: {files: {read: [{dir: '{root}/existing'}]}}\n",
                 "files.read directory roots require capability manifest version 2 or later"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {write: [{dir: "
                 "'{root}/existing/file.txt'}]}}\n",
                 "files.write directory root must name a directory"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {write: [{dir: '{root}/existing', "
                 "recursive: true}, "
                 "{dir: '{root}//existing/./', recursive: true}]}}\n",
                 "files.write path '{root}//existing/./' must not end with a directory separator"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {files: {write: [{dir: '{root}/existing', "
                 "recursive: true}, "
                 "{dir: '{root}//existing/.', recursive: true}]}}\n",
                 "files.write repeats directory root '{root}/existing'"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {driver_configuration: {changes: [{key: ' "
                 "capture_scope ', value: 1}]}}\n",
                 "driver_configuration changes require a non-retired config key"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {driver_configuration: {changes: [{key: a, "
                 "value: [1]}, {key: a, value: [1]}]}}\n",
                 "driver_configuration changes repeats exact change 'a'"},
        // The same integer written in two bases is one value, past 64 bits too.
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {driver_configuration: {changes: [{key: a, "
                 "value: -0x10000000000000000}, {key: a, value: -18446744073709551616}]}}\n",
                 "driver_configuration changes repeats exact change 'a'"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {driver_configuration: {changes: [{key: a, "
                 "value: 0o2000000000000000000000}, {key: a, value: 0x10000000000000000}]}}\n",
                 "driver_configuration changes repeats exact change 'a'"},
        LoadCase{
            "version: 3\nallow: {tools: [click]}\nresources: {computer_history: {operations: [Status]}}\n",
            "unsupported computer_history operation 'Status'; expected status or query"},
        LoadCase{"version: 3\nallow: {tools: [click]}\nresources: {computer_history: {operations: [status, ' "
                 "status']}}\n",
                 "computer_history operations repeats 'status'"}),
    velkor_test::case_name(&LoadCase::message));

TEST_F(ManifestLoad, ResourcesResolveAndKeepTheirForms) {
  dir_.write("data/report.txt", "r");
  fs::create_symlink(dir_ / "data", dir_ / "link");
  auto loaded = load(
      "version: 3\nallow: {tools: [browser_navigate]}\n"
      "resources:\n"
      "  browser:\n"
      "    origins: ['https://a.example//', 'http://127.0.0.1:8080', 'about:blank']\n"
      "    profiles: [{kind: isolated_new}, {kind: ' existing_profile '}]\n"
      "  files:\n"
      "    read: [' {root}/link/report.txt ', '{root}/data/report.txt', '{root}/data/new/file.txt']\n"
      "    write: [{dir: '{root}/data', recursive: true}, {dir: '{root}/data'}, {dir: '{root}/later'}]\n"
      "  apps: [{executable: '{root}/link/tool', terminate: driver_launched}]\n"
      "  driver_configuration:\n"
      "    changes: [{key: a, value: 1}, {key: a, value: 1.0}]\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const auto& m = **loaded;
  const std::string data = root() + "/data";
  EXPECT_EQ(m.browser_origins, (std::set<std::string, std::less<>>{"https://a.example",
                                                                   "http://127.0.0.1:8080", "about:blank"}));
  EXPECT_TRUE(m.browser_existing_profile_kind);
  EXPECT_EQ(m.files_read.exact_paths,
            (std::set<std::string, std::less<>>{data + "/report.txt", data + "/new/file.txt"}));
  EXPECT_EQ(m.files_write.directory_roots,
            (std::vector<core::DirectoryRoot>{{data, true}, {data, false}, {root() + "/later", false}}));
  ASSERT_EQ(m.applications.size(), 1u);
  EXPECT_EQ(m.applications[0].executable, data + "/tool");
  EXPECT_EQ(m.applications[0].terminate_scope, core::ApplicationTerminateScope::driver_launched);
  EXPECT_EQ(m.driver_configuration_changes.size(), 2u);
}

TEST_F(ManifestLoad, ExactChangesOfDifferentIntegersAreNotRepeats) {
  const std::string_view pairs[] = {
      "[{key: a, value: -0xFFFFFFFFFFFFFFFF}, {key: a, value: 1}]",
      "[{key: a, value: -0x8000000000000001}, {key: a, value: 0x7FFFFFFFFFFFFFFF}]",
      "[{key: a, value: 18446744073709551616}, {key: a, value: 18446744073709551617}]",
      "[{key: a, value: 18446744073709551616}, {key: a, value: 1.8446744073709552e19}]",
      "[{key: a, value: -0o1000000000000000000001}, {key: a, value: -9223372036854775808}]",
  };
  for (std::string_view changes : pairs) {
    SCOPED_TRACE(changes);
    auto loaded = load("version: 3\nallow: {tools: [click]}\nresources: {driver_configuration: {changes: " +
                       std::string(changes) + "}}\n");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->driver_configuration_changes.size(), 2u);
  }
}

TEST_F(ManifestLoad, PathsThatAreNotUtf8AreRefused) {
  // Two such names would otherwise both read as the same replacement-character text.
  fs::create_directories(dir_ / "caf\xe9");
  fs::create_symlink(dir_ / "caf\xe9", dir_ / "plain");
  EXPECT_EQ(error_of("version: 3\nallow: {tools: [click]}\nresources: {files: {read: ['{root}/plain/x']}}\n"),
            "files.read path '" + root() + "/plain/x' could not be resolved safely: path is not valid UTF-8");
}

TEST_F(ManifestLoad, PathsHoldingNulAreRefused) {
  using namespace std::string_literals;
  fs::create_directories(dir_ / "existing");
  EXPECT_EQ(error_of("version: 3\nallow: {tools: [click]}\n"
                     "resources: {files: {write: [\"{root}/existing/report.txt\\0.png\"]}}\n"),
            "files.write path '" + root() + "/existing/report.txt\0.png' could not be resolved safely: "s +
                "path could not be inspected safely");
  EXPECT_EQ(error_of("version: 3\nallow: {tools: [click]}\n"
                     "resources: {apps: [{executable: \"{root}/existing\\0/tool\"}]}\n"),
            "path could not be inspected safely");
}

TEST_F(ManifestLoad, FileReadingFailures) {
  const std::string missing = (dir_ / "missing.yaml").string();
  EXPECT_EQ(core::load_capability_manifest(missing).error(),
            "failed to read capability manifest " + missing + ": No such file or directory");

  const fs::path empty = dir_.write("empty.yaml", "");
  EXPECT_EQ(core::load_capability_manifest(empty.string()).error(),
            "capability manifest " + empty.string() + " is empty");

  const fs::path newline = dir_.write("newline.yaml", "\n");
  EXPECT_EQ(core::load_capability_manifest(newline.string()).error(),
            "failed to parse capability manifest " + newline.string() +
                ": missing field `version` at line 1 column 1");

  // A FIFO would block a plain open until a writer comes.
  const fs::path fifo = dir_ / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(core::load_capability_manifest(fifo.string()).error(),
            "failed to read capability manifest " + fifo.string() + ": not a regular file");

  const fs::path large = dir_.write("large.yaml", std::string(core::kMaxManifestBytes + 1, '#'));
  EXPECT_EQ(core::load_capability_manifest(large.string()).error(),
            "failed to read capability manifest " + large.string() + ": File too large");
}

}  // namespace
