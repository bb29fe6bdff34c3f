#include "ovro_driver_sdk/embedded_daemon.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ovro_driver_sdk/embedded_host.hpp"
#include "support/crypto.hpp"
#include "temp_dir.hpp"

namespace {

using namespace ovro_driver_sdk;

DaemonMetadata good_metadata() {
  DaemonMetadata metadata;
  metadata.driver_version = "0.34.0";
  metadata.contract_version = "0.8.0";
  metadata.tools_list_schema_version = "1";
  metadata.capability_version = "1";
  metadata.mcp_protocol_version = "2025-06-18";
  metadata.pid = 4242;
  metadata.embedded = true;
  metadata.host_bundle_id = "dev.velkor.tarvo";
  return metadata;
}

TEST(DaemonHandshake, NamesTheFirstMismatchInOrder) {
  struct Case {
    void (*change)(DaemonMetadata&);
    const char* message;
  };
  const Case cases[] = {
      {[](DaemonMetadata& m) {
         m.pid = 7;
         m.embedded = false;
       },
       "endpoint pid 7 does not match spawned pid 4242"},
      {[](DaemonMetadata& m) {
         m.embedded = false;
         m.host_bundle_id.reset();
       },
       "daemon did not confirm embedded mode"},
      {[](DaemonMetadata& m) { m.host_bundle_id.reset(); },
       "daemon host bundle id None does not match dev.velkor.tarvo"},
      {[](DaemonMetadata& m) {
         m.host_bundle_id = "dev.\"other\"";
         m.contract_version = "0.9.0";
       },
       R"(daemon host bundle id Some("dev.\"other\"") does not match dev.velkor.tarvo)"},
      {[](DaemonMetadata& m) {
         m.contract_version = "0.8.1";
         m.capability_version = "2";
       },
       "contract version 0.8.1 does not match SDK 0.8.0"},
      {[](DaemonMetadata& m) { m.tools_list_schema_version = "2"; },
       "tools-list schema version 2 does not match SDK 1"},
      {[](DaemonMetadata& m) { m.capability_version = "1 "; }, "capability version 1  does not match SDK 1"},
      {[](DaemonMetadata& m) { m.mcp_protocol_version = "2025-03-26"; },
       "MCP protocol version 2025-03-26 does not match SDK 2025-06-18"},
      // The driver's own version is the app's gate, not the handshake's.
      {[](DaemonMetadata& m) { m.driver_version = "9.9.9"; }, nullptr},
  };
  for (const auto& c : cases) {
    DaemonMetadata metadata = good_metadata();
    c.change(metadata);
    auto checked = check_daemon_handshake(metadata, 4242, "dev.velkor.tarvo");
    if (c.message == nullptr) {
      EXPECT_TRUE(checked);
      continue;
    }
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error(), c.message);
  }
}

TEST(SealedDriverImage, HoldsExactlyThePinnedBytesOrNothing) {
  velkor_test::TempDir dir("seal");
  const std::string bytes =
      "\x7f"
      "ELF pretend driver";
  const auto path = dir.write("driver", bytes);
  auto fd = open_no_reparse(path);
  ASSERT_TRUE(fd);
  const DriverHelperPins pins{bytes.size(), support::crypto::sha256_hex(bytes), ""};

  auto sealed = seal_driver_image(fd->get(), pins);
  ASSERT_TRUE(sealed) << sealed.error();
  char copy[64] = {};
  ASSERT_EQ(::pread(sealed->fd.get(), copy, sizeof copy, 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(std::string(copy, bytes.size()), bytes);
  // Sealed: no write, no growth.
  EXPECT_EQ(::pwrite(sealed->fd.get(), "x", 1, 0), -1);
  EXPECT_NE(::ftruncate(sealed->fd.get(), 1024), 0);

  DriverHelperPins wrong = pins;
  wrong.sha256[0] = wrong.sha256[0] == '0' ? '1' : '0';
  auto refused = seal_driver_image(fd->get(), wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "driver image does not match the pinned SHA-256");

  DriverHelperPins longer = pins;
  longer.size += 1;
  EXPECT_EQ(seal_driver_image(fd->get(), longer).error(),
            "driver executable is shorter than its pinned size");
}

TEST(RelayTools, NameTheNineteenToolsInTheRelayOrder) {
  EXPECT_EQ(relay_tool_name(RelayTool::list_apps), "list_apps");
  EXPECT_EQ(relay_tool_name(RelayTool::get_accessibility_tree), "get_accessibility_tree");
  EXPECT_EQ(relay_tool_name(RelayTool::zoom), "zoom");
  EXPECT_EQ(relay_tool_name(RelayTool::click), "click");
  EXPECT_EQ(relay_tool_name(RelayTool::set_value), "set_value");
  EXPECT_EQ(relay_tool_name(RelayTool::clipboard_write), "clipboard_write");
  int screenshots = 0;
  for (int i = 0; i <= static_cast<int>(RelayTool::clipboard_write); ++i) {
    screenshots += is_screenshot_tool(static_cast<RelayTool>(i)) ? 1 : 0;
  }
  EXPECT_EQ(screenshots, 3);
  EXPECT_TRUE(is_screenshot_tool(RelayTool::get_window_state));
  EXPECT_TRUE(is_screenshot_tool(RelayTool::get_desktop_state));
}

TEST(ToolArguments, MustBeAJsonObject) {
  EXPECT_TRUE(parse_tool_arguments("click", "{}"));
  auto array = parse_tool_arguments("click", "[]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().kind, DriverErrorKind::invalid_arguments);
  EXPECT_EQ(array.error().subject, "click");
  EXPECT_EQ(array.error().message, "arguments must be a JSON object");
  auto broken = parse_tool_arguments("zoom", "{\"x\":");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().subject, "zoom");
  EXPECT_FALSE(broken.error().message.empty());
}

TEST(EmbeddedDaemonStop, AnEmptySlotStopsAtOnce) {
  EmbeddedDaemonOptions options;
  options.binary_path = "/nonexistent/ovro-driver";
  options.host_bundle_id = "dev.velkor.tarvo";
  auto daemon = validate_embedded_options(std::move(options));
  ASSERT_TRUE(daemon);
  for (int i = 0; i < 2; ++i) {
    auto stopped = stop_embedded_daemon(*daemon);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->status);
  }
}

}  // namespace
