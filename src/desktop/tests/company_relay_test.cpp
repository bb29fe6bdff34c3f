#include "desktop/company_relay.hpp"

#include <gtest/gtest.h>

#include "relay_fixtures.hpp"

namespace velkor_tarvo::desktop {
namespace {

using testing::to_json;

// Folder sharing gets the bridge's own checks: the same pair passes or fails them either way it is given.
TEST(LentCompanyRelay, ChecksPairingRepliesAndKeptIdentitiesAsTheBridgeDoes) {
  const auto relay = make_company_relay();
  const auto good = testing::sample_pair();
  struct Case {
    const char* why;
    std::function<void(Pair&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"as issued", [](Pair&) {}, false},
      {"another origin", [](Pair& p) { p.origin += "x"; }, true},
      {"a short token", [](Pair& p) { p.device_token.pop_back(); }, true},
      {"an upper-case worker id", [](Pair& p) { p.worker_id[5] = 'A'; }, true},
      {"an empty company", [](Pair& p) { p.company_id.clear(); }, true},
  };
  for (const auto& c : cases) {
    auto pair = good;
    c.change(pair);
    const auto read = relay->checked_pair(to_json(pair), good.origin);
    EXPECT_EQ(read.has_value(), !c.refused) << c.why;
    const services::RelayIdentity kept{pair.device_id, support::SecretString(pair.device_token), pair.origin,
                                       pair.company_id, pair.worker_id};
    EXPECT_EQ(relay->identity_refused(kept, good.origin), c.refused) << c.why;
    if (read) {
      EXPECT_EQ(read->device_token.reveal(), pair.device_token);
      EXPECT_EQ(read->worker_id, pair.worker_id);
    }
  }
  EXPECT_FALSE(relay->checked_pair(support::json::parse(R"({"device_id":"x"})").value(), good.origin));
  EXPECT_EQ(relay->company_origin("https://LOCALHOST:443/"), "https://localhost");
  EXPECT_FALSE(relay->company_origin("https://localhost:8443"));
  EXPECT_EQ(relay->connect("http://localhost"), nullptr);
  const auto connection = relay->connect("https://localhost");
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->origin(), "https://localhost");
  EXPECT_FALSE(connection->post("files/list", support::json::Value::object(), nullptr, 65'536, {}))
      << "an endpoint outside the relay's list is refused without a call";
}

}  // namespace
}  // namespace velkor_tarvo::desktop
