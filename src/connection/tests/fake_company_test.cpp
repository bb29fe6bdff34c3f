#include <gtest/gtest.h>

#include "connection/company_client.hpp"
#include "fake_company/server.hpp"

namespace velkor_tarvo::connection {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(FakeCompanyScenario, RoutesFromAFileAnswerInTurnAndRepeatTheLast) {
  auto scenario = fake_company::scenario_from_json(R"({
    "device": {"confirm_after_polls": 4, "interval": 7, "user_code": "QQQQ-1111"},
    "routes": [{"method": "GET", "path": "/hosted/me", "replies": [
      {"status": 429, "body": "wait"},
      {"status": 200, "headers": {"Content-Type": "application/json"}, "body": {"id": 1}},
      {"status": 200, "body_size": 5, "mode": "chunked", "chunk_size": 2}]}]})");
  ASSERT_TRUE(scenario) << scenario.error();
  EXPECT_EQ(scenario->device.confirm_after_polls, 4);
  EXPECT_EQ(scenario->device.interval, 7u);
  EXPECT_EQ(scenario->device.user_code, "QQQQ-1111");

  auto server = fake_company::Server::start(std::move(*scenario)).value();
  auto client = build_company_client("http", std::chrono::seconds(10)).value();
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 4; ++i) {
    CompanyRequest request;
    request.address = server->origin() + "/hosted/me?x=" + std::to_string(i);
    request.headers = {{"x-probe", std::to_string(i)}};
    auto reply = read_company_response(*client, std::move(request), 1000).value();
    seen.emplace_back(reply.status, text(reply.bytes));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {429, "wait"}, {200, R"({"id":1})"}, {200, "xxxxx"}, {200, "xxxxx"}}));
  auto log = server->requests_to("/hosted/me");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].target, "/hosted/me?x=2");
  EXPECT_EQ(log[2].header("X-PROBE"), "2");
}

TEST(FakeCompanyScenario, ARouteWithABearerAnswersOnlyThatKeyAndRefusesOthersWith401) {
  auto scenario = fake_company::scenario_from_json(R"({"routes": [{"method": "GET", "path": "/hosted/me",
    "bearer": "clave-buena-1", "replies": [{"status": 200, "body": "first"}, {"status": 200, "body": "second"}]}]})");
  ASSERT_TRUE(scenario) << scenario.error();
  auto server = fake_company::Server::start(std::move(*scenario)).value();
  auto client = build_company_client("http", std::chrono::seconds(10)).value();
  const std::vector<std::optional<std::string>> keys{std::nullopt, "clave-mala-1", "clave-buena-1",
                                                     "clave-buena-1x", "clave-buena-1"};
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& key : keys) {
    CompanyRequest request;
    request.address = server->origin() + "/hosted/me";
    if (key) {
      request.bearer = support::SecretString(*key);
    }
    auto reply = read_company_response(*client, std::move(request), 1000).value();
    seen.emplace_back(reply.status, reply.status == 401 ? "" : text(reply.bytes));
  }
  // A refused call takes no reply from the list: the right key still gets them in turn.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {401, ""}, {401, ""}, {200, "first"}, {401, ""}, {200, "second"}}));
  EXPECT_EQ(server->requests_to("/hosted/me").size(), keys.size());
}

TEST(FakeCompanyScenario, RefusesAMalformedScenario) {
  const char* bad[] = {"[]", R"({"routes": [{"method": "GET"}]})",
                       R"({"routes": [{"method": "GET", "path": "/", "replies": [{"mode": "sideways"}]}]})",
                       "{"};
  for (const char* text_value : bad) {
    EXPECT_FALSE(fake_company::scenario_from_json(text_value)) << text_value;
  }
}

}  // namespace
}  // namespace velkor_tarvo::connection
