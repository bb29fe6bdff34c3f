#include "ovro_driver_sdk/pipe_protocol.hpp"

#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "temp_dir.hpp"

namespace {

using namespace ovro_driver_sdk;
using ovro_driver_sdk::testing::FakeDaemon;
using ovro_driver_sdk::testing::kMetadataResult;
using support::json::Value;

TEST(DaemonRequestWriter, WritesPresentFieldsInFieldOrder) {
  EXPECT_EQ(write_daemon_request(DaemonRequest::with_method("metadata")), R"({"method":"metadata"})");
  DaemonRequest full;
  full.method = "session_end";
  full.name = "ünïcode \"quoted\"";
  full.args = Value{{"z", 1}, {"a", Value::array({true, nullptr})}};
  full.session_id = "sdk-1";
  full.observation_origin = ObservationOrigin::direct;
  full.client_kind = DaemonClientKind::unknown;
  EXPECT_EQ(write_daemon_request(full),
            R"({"method":"session_end","name":"ünïcode \"quoted\"","args":{"a":[true,null],"z":1},)"
            R"("session_id":"sdk-1","observation_origin":"direct","client_kind":"unknown"})");
}

TEST(DaemonResponseReader, ReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"ok":true})", nullptr},
      {R"({"ok":false,"error":null,"result":null,"exit_code":null})", nullptr},
      {R"({"unknown":{"deep":[1,2]},"ok":true,"result":[1]})", nullptr},
      {R"([true,{"a":1},"e",-3])", nullptr},
      {"{\"ok\":true} \t\r\n", nullptr},
      {R"({"ok":true,"ok":false})", "duplicate key \"ok\""},
      {R"({})", "missing field `ok`"},
      {R"({"result":1})", "missing field `ok`"},
      {R"([true,null,null])", "invalid length 3, expected struct DaemonResponse with 4 elements"},
      {R"("ok")", "invalid type: string \"ok\", expected struct DaemonResponse"},
      {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"ok":true,"exit_code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"ok":true,"exit_code":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"ok":true} x)", "trailing characters"},
      {"", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto response = daemon_response_from_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(response) << c.text << ": " << response.error();
    } else {
      ASSERT_FALSE(response) << c.text;
      EXPECT_NE(response.error().find(c.error), std::string::npos) << c.text << ": " << response.error();
    }
  }
  auto array = daemon_response_from_text(R"([false,null,"boom",-3])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->ok);
  EXPECT_FALSE(array->result);
  EXPECT_EQ(array->error, "boom");
  EXPECT_EQ(array->exit_code, -3);

  // A free-form result (a tool's) keeps the last of a repeated key; a result read as a record refuses it.
  const char* repeated = R"({"ok":true,"result":{"a":1,"a":2}})";
  auto free_form = daemon_response_from_text(repeated);
  ASSERT_TRUE(free_form) << free_form.error();
  EXPECT_EQ((*free_form->result)["a"], 2);
  auto record = daemon_response_from_text(repeated, ResultForm::record);
  ASSERT_FALSE(record);
  EXPECT_NE(record.error().find("duplicate key \"a\""), std::string::npos) << record.error();
}

TEST(MetadataReader, ReadingRules) {
  auto good = support::json::parse(kMetadataResult);
  ASSERT_TRUE(good);
  auto metadata = daemon_metadata_from_value(*good);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->driver_version, "0.34.0");
  EXPECT_EQ(metadata->pid, 77u);
  EXPECT_TRUE(metadata->embedded);
  EXPECT_EQ(metadata->host_bundle_id, "dev.velkor.tarvo");

  struct Case {
    std::function<void(Value&)> change;
    const char* error;
  };
  const Case cases[] = {
      {[](Value& v) { v["pid"] = 4294967296ULL; }, "invalid value: integer `4294967296`, expected u32"},
      {[](Value& v) { v["pid"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {[](Value& v) { v["pid"] = 7.0; }, "invalid type: floating point"},
      {[](Value& v) { v.erase("contract_version"); }, "missing field `contract_version`"},
      {[](Value& v) {
         v.erase("embedded");
         v.erase("driver_version");
       },
       "missing field `driver_version`"},
      {[](Value& v) { v["embedded"] = 1; }, "invalid type: integer `1`, expected a boolean"},
      {[](Value& v) {
         v = Value::array({"a", "b"});
       },
       "invalid length 2, expected struct DaemonMetadata with 8 elements"},
  };
  for (const auto& c : cases) {
    Value value = *good;
    c.change(value);
    auto read = daemon_metadata_from_value(value);
    ASSERT_FALSE(read) << c.error;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  Value without_host = *good;
  without_host.erase("host_bundle_id");
  auto no_host = daemon_metadata_from_value(without_host);
  ASSERT_TRUE(no_host);
  EXPECT_FALSE(no_host->host_bundle_id);

  auto from_array = driver_metadata_from_text(R"(["0.34.0","0.8.0","1","1","2025-06-18",5,false,null])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(write_driver_metadata(*from_array),
            R"({"driver_version":"0.34.0","contract_version":"0.8.0","tools_list_schema_version":"1",)"
            R"("capability_version":"1","mcp_protocol_version":"2025-06-18","pid":5,"embedded":false,)"
            R"("host_bundle_id":null})");
  EXPECT_EQ(driver_metadata_from_text(write_driver_metadata(*from_array)), from_array);
}

TEST(DaemonExchange, RepliesAndTheirOutcomes) {
  struct Case {
    std::optional<std::string> reply;
    std::optional<PipeErrorKind> kind;
    const char* message;
  };
  const std::string metadata = std::string(R"({"ok":true,"result":)") + kMetadataResult + "}";
  const Case cases[] = {
      {metadata + "\n", std::nullopt, nullptr},
      {metadata + "\r\n", std::nullopt, nullptr},
      {metadata, std::nullopt, nullptr},
      {metadata + "\nignored second line\n", std::nullopt, nullptr},
      {std::nullopt, PipeErrorKind::closed, "daemon closed connection without response"},
      {"\n", PipeErrorKind::protocol, nullptr},
      {metadata + " trailing\n", PipeErrorKind::protocol, nullptr},
      {"{\"ok\":true,\"result\":null}\n", PipeErrorKind::refused, "daemon metadata response omitted result"},
      {"{\"ok\":false}\n", PipeErrorKind::refused, "daemon metadata request failed: unknown error"},
      {"{\"ok\":false,\"error\":\"busy\"}\n", PipeErrorKind::refused, "daemon metadata request failed: busy"},
      // The later pid must not slip past the check of the first.
      {std::string(R"({"ok":true,"result":{"pid":5,)") + (kMetadataResult + 1) + "}\n",
       PipeErrorKind::protocol, nullptr},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon([&](const std::string&) { return c.reply; }, true);
    auto result = request_daemon_metadata(daemon.path());
    ASSERT_EQ(daemon.requests(), std::vector<std::string>{R"({"method":"metadata"})"});
    if (!c.kind) {
      ASSERT_TRUE(result) << c.reply.value_or("") << ": " << result.error().message;
      EXPECT_EQ(result->pid, 77u);
      continue;
    }
    ASSERT_FALSE(result) << c.reply.value_or("(closed)");
    EXPECT_EQ(result.error().kind, *c.kind) << result.error().message;
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message);
    } else if (c.reply->find(R"("pid":5)") != std::string::npos) {
      EXPECT_NE(result.error().message.find("duplicate key \"pid\""), std::string::npos)
          << result.error().message;
    }
  }
}

TEST(DaemonExchange, SilentDaemonFailsAtTheReceiveDeadline) {
  FakeDaemon daemon([](const std::string&) { return std::optional<std::string>(""); });
  ExchangeOptions options;
  options.reply_timeout = std::chrono::milliseconds(50);
  auto result = request_daemon_metadata(daemon.path(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PipeErrorKind::timed_out);
  // The configured limit, not whatever remained of it when the wait began.
  EXPECT_EQ(result.error().message, "daemon did not reply within 50 ms");
}

TEST(DaemonExchange, MissingSocketAndForeignPeer) {
  velkor_test::TempDir dir("ovro");
  ExchangeOptions quick;
  quick.connect_timeout = std::chrono::milliseconds(60);
  std::string absent = (dir.path() / "absent.sock").string();
  auto missing = daemon_request(absent, DaemonRequest::with_method("metadata"), quick);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PipeErrorKind::connect);
  EXPECT_TRUE(missing.error().message.starts_with("connect to named pipe " + absent + ": "))
      << missing.error().message;
  EXPECT_FALSE(daemon_pipe_listening(absent));

  FakeDaemon daemon([](const std::string&) { return std::optional<std::string>("{\"ok\":true}\n"); });
  EXPECT_TRUE(daemon_pipe_listening(daemon.path()));
  quick.peer_pid = ::getpid() + 1;
  auto foreign = daemon_request(daemon.path(), DaemonRequest::with_method("metadata"), quick);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, PipeErrorKind::peer);
  quick.peer_pid = ::getpid();
  EXPECT_TRUE(daemon_request(daemon.path(), DaemonRequest::with_method("metadata"), quick));
}

}  // namespace
