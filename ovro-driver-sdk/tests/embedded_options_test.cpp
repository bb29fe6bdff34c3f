#include "ovro_driver_sdk/embedded_options.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "read_fd.hpp"
#include "scoped_env.hpp"

namespace {

using namespace ovro_driver_sdk;

EmbeddedDaemonOptions valid_options() {
  EmbeddedDaemonOptions options;
  options.binary_path = "/opt/app/desktop/ovro-driver";
  options.host_bundle_id = "dev.velkor.tarvo";
  return options;
}

TEST(EmbeddedOptions, ValidationMessages) {
  struct Case {
    const char* what;
    std::function<void(EmbeddedDaemonOptions&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"blank path", [](auto& o) { o.binary_path = " \u00a0"; }, "binary_path must not be empty"},
      {"relative path", [](auto& o) { o.binary_path = "desktop/ovro-driver"; },
       "binary_path must be absolute"},
      {"bundle id with a tab", [](auto& o) { o.host_bundle_id = "dev.\tvelkor"; },
       "host_bundle_id must be 1-255 non-whitespace, non-control characters"},
      {"zero timeout", [](auto& o) { o.shutdown_timeout_ms = 0; },
       "startup and shutdown timeouts must be positive"},
      {"conflicting manifests",
       [](auto& o) {
         o.capability_manifest_path = "/a.yaml";
         o.session_policy_path = "/b.yaml";
       },
       "capability_manifest_path conflicts with deprecated session_policy_path"},
      {"blank manifest",
       [](auto& o) {
         o.capability_manifest_path = "  ";
         o.approve_capability_manifest = true;
       },
       "capability manifest path must not be empty"},
      {"manifest without approval", [](auto& o) { o.capability_manifest_path = "/a.yaml"; },
       "capability manifest path and approval acknowledgement must be supplied together"},
      {"approval without manifest", [](auto& o) { o.approve_session_policy = true; },
       "capability manifest path and approval acknowledgement must be supplied together"},
      {"standard bypass", [](auto& o) { o.dangerously_bypass_approvals = true; },
       "dangerously_bypass_approvals is valid only in unrestricted mode"},
      {"bounded without manifest",
       [](auto& o) {
         o.permission_mode = SessionPermissionMode::bounded;
         o.dangerously_bypass_approvals = true;
       },
       "bounded mode requires a capability manifest"},
      {"bounded bypass",
       [](auto& o) {
         o.permission_mode = SessionPermissionMode::bounded;
         o.capability_manifest_path = "/a.yaml";
         o.approve_capability_manifest = true;
         o.dangerously_bypass_approvals = true;
       },
       "bounded mode cannot bypass runtime approvals"},
      {"unrestricted without bypass",
       [](auto& o) { o.permission_mode = SessionPermissionMode::unrestricted; },
       "unrestricted mode requires dangerously_bypass_approvals=true"},
      {"driver variable in env",
       [](auto& o) {
         o.env = {{"OVRO_DRIVER_POLICY_FILE", "/p"}};
       },
       "environment variable OVRO_DRIVER_POLICY_FILE is not in the embedded safe allowlist"},
      {"blank socket", [](auto& o) { o.socket_path = "\u3000"; }, "socket_path must not be empty"},
      {"relative socket", [](auto& o) { o.socket_path = "run/ovro.sock"; },
       "Linux socket_path must be an absolute path of at most 107 bytes"},
  };
  std::set<std::string> distinct;
  for (const auto& c : cases) {
    auto options = valid_options();
    c.change(options);
    auto result = validate_embedded_options(options);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    distinct.insert(c.message);
  }
  EXPECT_EQ(distinct.size(), 14u);
}

TEST(EmbeddedOptions, AcceptedEdges) {
  struct Case {
    const char* what;
    std::function<void(EmbeddedDaemonOptions&)> change;
  };
  const Case cases[] = {
      {"255-letter bundle id", [](auto& o) { o.host_bundle_id = std::string(255, 'a'); }},
      {"same manifest twice",
       [](auto& o) {
         o.capability_manifest_path = "/a.yaml";
         o.session_policy_path = "/a.yaml";
         o.approve_session_policy = true;
       }},
      {"bounded with manifest",
       [](auto& o) {
         o.permission_mode = SessionPermissionMode::bounded;
         o.capability_manifest_path = "/a.yaml";
         o.approve_capability_manifest = true;
       }},
      {"lowercase locale variable",
       [](auto& o) {
         o.env = {{"lc_all", "C"}};
       }},
      {"socket that fits", [](auto& o) { o.socket_path = "/" + std::string(106, 's'); }},
  };
  for (const auto& c : cases) {
    auto options = valid_options();
    c.change(options);
    EXPECT_TRUE(validate_embedded_options(options)) << c.what;
  }
  for (std::string bad : {std::string(256, 'a'), std::string(" dev"), std::string("dev\u00a0x"),
                          std::string("a\u2028b"), std::string("a\u3000b"), std::string("a\u0085b")}) {
    auto options = valid_options();
    options.host_bundle_id = bad;
    EXPECT_FALSE(validate_embedded_options(options)) << bad;
  }
  auto options = valid_options();
  options.env = {{"LC_X=Y", "1"}};
  EXPECT_FALSE(validate_embedded_options(options));
  EXPECT_FALSE(validate_socket_path("/" + std::string(107, 's')));
}

TEST(EmbeddedOptions, CommandLineCarriesTheBypassOnlyForUnrestricted) {
  auto daemon = validate_embedded_options(valid_options());
  ASSERT_TRUE(daemon);
  EXPECT_EQ(
      embedded_daemon_args(**daemon, "/run/ovro-1-abcdef12"),
      (std::vector<std::string>{"serve", "--embedded", "--parent-liveness-stdio", "--no-permissions-gate",
                                "--socket", "/run/ovro-1-abcdef12", "--host-bundle-id", "dev.velkor.tarvo",
                                "--permission-mode", "standard"}));

  auto all = valid_options();
  all.permission_mode = SessionPermissionMode::unrestricted;
  all.dangerously_bypass_approvals = true;
  all.capability_manifest_path = "/m.yaml";
  all.approve_capability_manifest = true;
  all.no_overlay = true;
  auto full = validate_embedded_options(all);
  ASSERT_TRUE(full);
  EXPECT_EQ(embedded_daemon_args(**full, "/s"),
            (std::vector<std::string>{"serve", "--embedded", "--parent-liveness-stdio",
                                      "--no-permissions-gate", "--socket", "/s", "--host-bundle-id",
                                      "dev.velkor.tarvo", "--permission-mode", "unrestricted",
                                      "--capability-manifest", "/m.yaml", "--approve-capability-manifest",
                                      "--dangerously-bypass-approvals", "--no-overlay"}));
}

VerifiedDriverHelper helper_for(const char* path) {
  auto file = open_no_reparse(path);
  EXPECT_TRUE(file);
  return VerifiedDriverHelper{path, std::move(*file)};
}

TEST(EmbeddedDriverOptions, AppChoicesFollowTheConsent) {
  for (bool unrestricted : {false, true}) {
    auto host = embedded_driver_options(helper_for("/bin/true"), unrestricted, "relay-ctx", 3600);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->daemon->binary_path, "/bin/true");
    EXPECT_EQ(host->daemon->host_bundle_id, "dev.velkor.tarvo");
    EXPECT_EQ(host->daemon->env, (EnvironmentPairs{{"OVRO_DRIVER_RS_TELEMETRY_ENABLED", "false"},
                                                   {"OVRO_TELEMETRY_ENABLED", "false"}}));
    EXPECT_EQ(host->daemon->startup_timeout, std::chrono::milliseconds(10'000));
    EXPECT_EQ(host->daemon->shutdown_timeout, std::chrono::milliseconds(2'000));
    EXPECT_EQ(host->session_options.public_session, "relay-ctx");
    EXPECT_EQ(host->session_options.idle_ttl_seconds, 300u);
    EXPECT_EQ(host->unrestricted, unrestricted);
    auto args = embedded_daemon_args(*host->daemon, "/s");
    bool bypass = std::find(args.begin(), args.end(), "--dangerously-bypass-approvals") != args.end();
    EXPECT_EQ(bypass, unrestricted);
    EXPECT_EQ(args[9], unrestricted ? "unrestricted" : "standard");
    EXPECT_EQ(host->session_options.mode,
              unrestricted ? SessionPermissionMode::unrestricted : SessionPermissionMode::standard);
  }
  struct Ttl {
    std::uint64_t ttl;
    std::optional<std::uint64_t> idle;
  };
  for (auto [ttl, idle] :
       {Ttl{0, std::nullopt}, Ttl{86'401, std::nullopt}, Ttl{1, 1}, Ttl{120, 120}, Ttl{86'400, 300}}) {
    auto host = embedded_driver_options(helper_for("/bin/true"), false, "s", ttl);
    ASSERT_EQ(host != nullptr, idle.has_value()) << ttl;
    if (host) {
      EXPECT_EQ(host->session_options.idle_ttl_seconds, *idle);
    }
  }
}

TEST(DaemonEnvironment, AllowListsAndCase) {
  const std::vector<std::string> block = {"Path=/usr/bin",
                                          "HOME=/home/u",
                                          "SECRET_TOKEN=x",
                                          "ovro_driver_policy_file=/p.yaml",
                                          "OVRO_TELEMETRY_ENABLED=true",
                                          "lc_all=C",
                                          "LC_ALL=POSIX",
                                          "LD_PRELOAD=/evil.so",
                                          "NOEQUALS",
                                          "=weird",
                                          "XDG_RUNTIME_DIR=/run/user/1"};
  auto env =
      daemon_environment({{"OVRO_TELEMETRY_ENABLED", "false"}, {"OVRO_DRIVER_POLICY_FILE", "/x"}}, block);
  EXPECT_EQ(env, (EnvironmentPairs{{"HOME", "/home/u"},
                                   {"LC_ALL", "POSIX"},
                                   {"OVRO_DRIVER_POLICY_FILE", "/p.yaml"},
                                   {"OVRO_TELEMETRY_ENABLED", "false"},
                                   {"Path", "/usr/bin"},
                                   {"XDG_RUNTIME_DIR", "/run/user/1"}}));
  EXPECT_TRUE(is_passthrough_env_name("wayland_display"));
  EXPECT_FALSE(is_passthrough_env_name(""));
  EXPECT_FALSE(is_driver_env_name("OVRO_DRIVER_EMBEDDED_HOST_PID"));
}

TEST(DaemonEnvironment, SanitizerSettingsPassOnlyInSanitizerBuilds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kSanitizerBuild = true;
#else
  constexpr bool kSanitizerBuild = false;
#endif
  const std::vector<std::string> block = {"ASAN_OPTIONS=log_path=/tmp/r",
                                          "HOME=/home/u",
                                          "LSAN_OPTIONS=suppressions=/s",
                                          "TSAN_OPTIONS=halt_on_error=1",
                                          "UBSAN_OPTIONS=print_stacktrace=1",
                                          "asan_options=lower",
                                          "MSAN_OPTIONS=m"};
  EnvironmentPairs expected = {{"HOME", "/home/u"}};
  if (kSanitizerBuild) {
    expected = {{"ASAN_OPTIONS", "log_path=/tmp/r"},
                {"HOME", "/home/u"},
                {"LSAN_OPTIONS", "suppressions=/s"},
                {"TSAN_OPTIONS", "halt_on_error=1"},
                {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  }
  EXPECT_EQ(daemon_environment({}, block), expected);
  // An app's own pairs never name them, in any build.
  auto options = valid_options();
  options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  EXPECT_FALSE(validate_embedded_options(options));
}

TEST(DaemonEnvironment, TheChildSeesOnlyAllowListedNamesAndTheHostPid) {
  velkor_test::ScopedEnv env;
  env.set("VELKOR_TEST_SECRET", "must-not-pass")
      .set("OVRO_DRIVER_permission_mode", "standard")
      .set("OVRO_TELEMETRY_ENABLED", "true");
  auto options = valid_options();
  options.env = {{"OVRO_TELEMETRY_ENABLED", "false"}};
  auto daemon = validate_embedded_options(options);
  ASSERT_TRUE(daemon);
  auto helper = helper_for("/usr/bin/env");
  auto command = embedded_daemon_command(**daemon, helper, "/s");
  EXPECT_EQ(command.exec_fd, helper.file.get());
  EXPECT_TRUE(command.pipe_stdin);
  command.args = {"-0"};
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  command.stdout_fd = out[1];
  auto child = support::process::spawn(command);
  ::close(out[1]);
  ASSERT_TRUE(child);
  const std::string text = velkor_test::read_to_end(out[0]);
  ::close(out[0]);
  ASSERT_TRUE(child->wait());
  std::map<std::string, std::string> seen;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    auto entry = text.substr(start, end - start);
    auto equals = entry.find('=');
    seen[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  EXPECT_EQ(seen.at("OVRO_DRIVER_EMBEDDED_HOST_PID"), std::to_string(::getpid()));
  EXPECT_EQ(seen.at("OVRO_DRIVER_PERMISSION_MODE"), "standard");
  EXPECT_EQ(seen.at("OVRO_TELEMETRY_ENABLED"), "false") << "the app's pair wins over the inherited one";
  for (const auto& [name, value] : seen) {
    EXPECT_TRUE(is_passthrough_env_name(name) || is_driver_env_name(name) || is_sanitizer_env_name(name) ||
                name == "OVRO_DRIVER_EMBEDDED_HOST_PID")
        << name;
  }
  EXPECT_FALSE(seen.contains("VELKOR_TEST_SECRET"));
}

TEST(EmbeddedPipeName, PidAndLaunchIdInThePrivateFolder) {
  auto name = embedded_pipe_name("0f3a9c2e-1b2c-4d5e-8f90-123456789abc");
  ASSERT_TRUE(name);
  auto expected_tail = "/ovro-" + std::to_string(::getpid()) + "-0f3a9c2e";
  EXPECT_TRUE(name->ends_with(expected_tail)) << *name;
  EXPECT_TRUE(validate_socket_path(*name));
}

}  // namespace
