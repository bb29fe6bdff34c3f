#include "ovro_driver_sdk/records.hpp"

#include <gtest/gtest.h>

#include "ovro_driver_sdk/trusted_service.hpp"

namespace {

using namespace ovro_driver_sdk;

TEST(SessionPermissionMode, ReadsAndWritesItsSpellings) {
  struct Case {
    const char* text;
    std::optional<SessionPermissionMode> mode;
    const char* written;
  };
  const Case cases[] = {
      {"standard", SessionPermissionMode::standard, "standard"},
      {"bounded", SessionPermissionMode::bounded, "bounded"},
      {"autonomous", SessionPermissionMode::bounded, "bounded"},
      {"unrestricted", SessionPermissionMode::unrestricted, "unrestricted"},
      {"Standard", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto mode = session_permission_mode_from_string(c.text);
    if (!c.mode) {
      ASSERT_FALSE(mode) << c.text;
      EXPECT_EQ(mode.error(), "unknown variant `" + std::string(c.text) +
                                  "`, expected one of `standard`, `autonomous`, `bounded`, `unrestricted`");
      continue;
    }
    ASSERT_TRUE(mode) << c.text;
    EXPECT_EQ(*mode, *c.mode);
    EXPECT_EQ(to_string(*mode), c.written);
  }
  EXPECT_FALSE(session_permission_mode_from_value(support::json::Value(2)));
}

TEST(TrustedSessionOptions, WritesAllSixKeysInFieldOrderWithNullManifests) {
  TrustedSessionOptions options{"relay-7",   SessionPermissionMode::unrestricted, 3600, 300, std::nullopt,
                                std::nullopt};
  EXPECT_EQ(support::json::write_compact(to_value(options)),
            R"({"public_session":"relay-7","mode":"unrestricted","ttl_seconds":3600,"idle_ttl_seconds":300,)"
            R"("capability_manifest_path":null,"bounded_manifest_path":null})");
  options.capability_manifest_path = "/m.yaml";
  options.bounded_manifest_path = "/b.yaml";
  EXPECT_EQ(support::json::write_compact(to_value(options)),
            R"({"public_session":"relay-7","mode":"unrestricted","ttl_seconds":3600,"idle_ttl_seconds":300,)"
            R"("capability_manifest_path":"/m.yaml","bounded_manifest_path":"/b.yaml"})");
}

TEST(Compatibility, NamesTheFirstMismatch) {
  DriverMetadata good{"0.34.0", "0.8.0", "1", "1", "2025-06-18", 42, true, "dev.velkor.tarvo"};
  EXPECT_TRUE(check_compatibility(good));
  struct Case {
    std::function<void(DriverMetadata&)> change;
    const char* message;
  };
  const Case cases[] = {
      {[](auto& m) { m.contract_version = "0.9.0"; },
       "incompatible daemon: contract version 0.9.0 does not match SDK 0.8.0"},
      {[](auto& m) {
         m.tools_list_schema_version = "2";
         m.mcp_protocol_version = "x";
       },
       "incompatible daemon: tools-list schema version 2 does not match SDK 1"},
      {[](auto& m) { m.capability_version = ""; },
       "incompatible daemon: capability version  does not match SDK 1"},
      {[](auto& m) { m.mcp_protocol_version = "2025-03-26"; },
       "incompatible daemon: MCP protocol version 2025-03-26 does not match SDK 2025-06-18"},
  };
  for (const auto& c : cases) {
    auto metadata = good;
    c.change(metadata);
    auto result = check_compatibility(metadata);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DriverErrorKind::failure);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(TrustedServiceDriver, RefusesABlankPathAndDefaultsToTheRuntimeFolder) {
  for (const char* path : {"   ", "\u00a0\t\u3000"}) {
    auto blank = trusted_service_driver(std::string(path));
    ASSERT_FALSE(blank) << path;
    EXPECT_EQ(blank.error().kind, DriverErrorKind::invalid_input);
    EXPECT_EQ(blank.error().message, "socket_path must not be empty");
  }

  auto fallback = trusted_service_driver(std::nullopt);
  ASSERT_TRUE(fallback);
  const auto& transport = std::get<TrustedServiceTransport>(*fallback);
  EXPECT_TRUE(transport.endpoint->pipe_path().ends_with("/ovro-driver"));
  EXPECT_TRUE(transport.endpoint->client_id().starts_with("sdk-"));
  EXPECT_EQ(transport.endpoint->client_id().size(), 40u);
  EXPECT_EQ(transport.client_kind, DaemonClientKind::unknown);
}

}  // namespace
