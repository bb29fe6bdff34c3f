#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ovro_driver_sdk/driver_helper.hpp"
#include "ovro_driver_sdk/embedded_options.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "stand_in.hpp"

namespace {

using namespace ovro_driver_sdk;
using ovro_driver_sdk::testing::StandIn;
namespace fs = std::filesystem;

TEST(StandInDaemon, MetadataReadsTheEightFields) {
  StandIn daemon;
  ExchangeOptions options;
  options.peer_pid = daemon.pid();
  auto metadata = request_daemon_metadata(daemon.socket(), options);
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->driver_version, "0.34.0");
  EXPECT_EQ(metadata->contract_version, "0.8.0");
  EXPECT_EQ(metadata->tools_list_schema_version, "1");
  EXPECT_EQ(metadata->capability_version, "1");
  EXPECT_EQ(metadata->mcp_protocol_version, "2025-06-18");
  EXPECT_EQ(metadata->pid, static_cast<std::uint32_t>(daemon.pid()));
  EXPECT_TRUE(metadata->embedded);
  EXPECT_EQ(metadata->host_bundle_id, "dev.velkor.tarvo");
  EXPECT_TRUE(check_compatibility(*metadata));

  DaemonRequest end = DaemonRequest::with_method("session_end");
  end.session_id = "sdk-x";
  end.observation_origin = ObservationOrigin::direct;
  end.client_kind = DaemonClientKind::unknown;
  auto ended = daemon_request(daemon.socket(), end, options);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->ok);
}

TEST(StandInDaemon, MisbehavingRepliesGiveTheirOutcomes) {
  struct Case {
    const char* scenario;
    std::optional<PipeErrorKind> kind;  // nothing: the metadata is read
    const char* message;
  };
  const Case cases[] = {
      {"crlf", std::nullopt, nullptr},
      {"close_without_reply", PipeErrorKind::closed, "daemon closed connection without response"},
      {"duplicate_key", PipeErrorKind::protocol, "duplicate key \"ok\""},
      {"pid_overflow", PipeErrorKind::protocol, "invalid value: integer `4294967296`, expected u32"},
      {"huge_reply", PipeErrorKind::too_long, nullptr},
      {"never_answer", PipeErrorKind::timed_out, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    StandIn daemon(c.scenario);
    // Only the daemon that never answers meets its reply time-out; every other outcome comes from what
    // the daemon sends, however long reading it takes on a slow machine.
    ExchangeOptions options;
    options.reply_timeout =
        c.kind == PipeErrorKind::timed_out ? std::chrono::milliseconds(300) : std::chrono::minutes(5);
    auto metadata = request_daemon_metadata(daemon.socket(), options);
    if (!c.kind) {
      ASSERT_TRUE(metadata) << metadata.error().message;
      EXPECT_EQ(metadata->pid, static_cast<std::uint32_t>(daemon.pid()));
      continue;
    }
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error().kind, *c.kind) << metadata.error().message;
    if (c.message != nullptr) {
      EXPECT_NE(metadata.error().message.find(c.message), std::string::npos) << metadata.error().message;
    }
  }
}

TEST(StandInDaemon, HugeReplyIsRefusedAtTheCap) {
  StandIn daemon("huge_reply");
  ExchangeOptions options;
  options.max_reply_bytes = 1 << 20;
  auto metadata = request_daemon_metadata(daemon.socket(), options);
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().kind, PipeErrorKind::too_long);
  EXPECT_EQ(metadata.error().message, "daemon reply exceeds 1048576 bytes");
}

TEST(StandInDaemon, WrongIdentityIsVisibleToTheCaller) {
  StandIn wrong_pid("wrong_pid");
  auto metadata = request_daemon_metadata(wrong_pid.socket());
  ASSERT_TRUE(metadata);
  EXPECT_NE(metadata->pid, static_cast<std::uint32_t>(wrong_pid.pid()));

  StandIn wrong_versions("wrong_versions");
  auto old = request_daemon_metadata(wrong_versions.socket());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->driver_version, "0.35.1");
  auto compatible = check_compatibility(*old);
  ASSERT_FALSE(compatible);
  EXPECT_EQ(compatible.error().message,
            "incompatible daemon: contract version 0.7.0 does not match SDK 0.8.0");

  ExchangeOptions other_peer;
  other_peer.peer_pid = wrong_versions.pid();
  auto foreign = request_daemon_metadata(wrong_pid.socket(), other_peer);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, PipeErrorKind::peer);
}

TEST(StandInDaemon, ExitsWhenItsStandardInputEnds) {
  StandIn daemon;
  daemon.child().close_stdin();
  auto status = daemon.child().wait_for(velkor_test::scaled(velkor_test::kPatience));
  ASSERT_TRUE(status);
  ASSERT_TRUE(*status) << "the stand-in kept running after its input ended";
  EXPECT_EQ((*status)->code, 0);
  EXPECT_FALSE(fs::exists(daemon.socket()));
}

// What runs is the file that was verified, even if the path is replaced after the check.
TEST(StandInDaemon, LaunchRunsTheVerifiedDescriptor) {
  velkor_test::TempDir resources("ovro");
  fs::create_directories(resources.path() / "desktop");
  fs::copy_file(ovro_driver_sdk::testing::kStandIn, resources.path() / "desktop/ovro-driver");
  fs::copy_file(ovro_driver_sdk::testing::kStandIn.string() + ".minisig",
                resources.path() / "desktop/ovro-driver.minisig");
  auto helper = locate_verified_driver_helper(resources.path());
  ASSERT_TRUE(helper);
  fs::remove(helper->path);
  fs::copy_file("/bin/true", helper->path);

  auto host = embedded_driver_options(std::move(*helper), false, "relay", 600);
  ASSERT_TRUE(host);
  std::string socket = (resources.path() / "s.sock").string();
  auto command = embedded_daemon_command(*host->daemon, host->helper, socket);
  auto child = support::process::spawn(command);
  ASSERT_TRUE(child) << child.error().message();
  StandIn::wait_listening(socket);
  ExchangeOptions options;
  options.peer_pid = child->pid();
  auto metadata = request_daemon_metadata(socket, options);
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_EQ(metadata->pid, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(metadata->host_bundle_id, "dev.velkor.tarvo");
  child->close_stdin();
  auto status = child->wait_for(velkor_test::scaled(velkor_test::kPatience));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code, 0);
}

}  // namespace
