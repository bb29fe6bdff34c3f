// The company client when a host's name can no longer be looked up (the system's resolver cannot start
// its thread, or the name is gone): it reaches the host at the address it last reached it at, its
// certificate still checked against the name; a host it never reached stays unreachable. The host is
// played on loopback https inside a private network whose hosts file the test rewrites.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "case_name.hpp"
#include "connection/company_client.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"

namespace velkor_tarvo::connection {
namespace {

struct NameRow {
  std::string name;
  // Whether the client reached the host before its name went.
  bool reached_before;
  // The host asked for once the name is gone.
  std::string host;
  bool reachable;
};

void PrintTo(const NameRow& row, std::ostream* os) {
  *os << row.name;
}

class CompanyClientNames : public ::testing::TestWithParam<NameRow> {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_, {}, velkor_test::LoopbackNetwork{.hosts = {"company.test", "other.test"}})) {
      return;
    }
    fake_company::Reply reply = fake_company::Reply::json(200, R"({"ok":true})");
    reply.headers.push_back({"Connection", "close"});
    server_->add_route(fake_company::Route{"GET", "/hello", {reply}, std::nullopt});
  }

  void TearDown() override { server_.stop(); }

  // The hosts file the private network bound over the system's, rewritten in place.
  void forget_names() const {
    std::ofstream(scratch_.path() / "hosts", std::ios::trunc) << "127.0.0.1 localhost\n";
  }

  static CompanyExchange get(const CompanyClient& client, const std::string& host) {
    CompanyRequest request;
    request.address = "https://" + host + "/hello";
    return exchange_company_request(client, std::move(request), 4'096);
  }

  velkor_test::TempDir scratch_{"client-names"};
  velkor_test::LoopbackCompany server_;
};

TEST_P(CompanyClientNames, AHostWhoseNameIsGoneIsReachedWhereItWasLastReached) {
  const auto& row = GetParam();
  CompanyClientOptions options;
  options.name_cache_lifetime = std::chrono::seconds(0);
  const auto client = build_company_client(options);
  ASSERT_TRUE(client);
  if (row.reached_before) {
    ASSERT_EQ(get(**client, "company.test").status, 200);
  }
  forget_names();
  const auto exchange = get(**client, row.host);
  EXPECT_EQ(exchange.failure == ExchangeFailure::none, row.reachable);
  EXPECT_EQ(exchange.status.has_value(), row.reachable);
}

INSTANTIATE_TEST_SUITE_P(Table, CompanyClientNames,
                         ::testing::Values(NameRow{"reached before", true, "company.test", true},
                                           NameRow{"never reached", false, "company.test", false},
                                           NameRow{"another host than the one reached", true, "other.test",
                                                   false}),
                         velkor_test::case_name(&NameRow::name));

}  // namespace
}  // namespace velkor_tarvo::connection
