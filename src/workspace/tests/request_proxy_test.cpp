#include "workspace/request_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_company/server.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "workspace/request_check.hpp"
#include "workspace/service.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {
namespace {

using fake_company::Reply;
using fake_company::Route;

constexpr std::string_view kKey = "vd_test-key-0123";
constexpr std::string_view kNonce = "nonce-1";

// A concrete call that a row allows: each parameter filled in, each query key given once.
std::string sample_path(const AllowedWorkspaceRequest& row) {
  std::string path = std::regex_replace(row.path, std::regex("\\{[a-z_]+\\}"), "id-1_x");
  char separator = '?';
  for (const auto& key : row.query_keys) {
    path += separator + key + "=v1";
    separator = '&';
  }
  return path;
}

std::optional<std::string> sample_body(const AllowedWorkspaceRequest& row) {
  if (row.method == "POST" || row.method == "PUT") {
    return std::string(R"({"a":1})");
  }
  return std::nullopt;
}

class WorkspaceProxyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new velkor_test::TempDir("proxy-tls");
    tls_ = new fake_company::TlsFiles(fake_company::make_test_certificates(folder_->path()).value());
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete folder_;
  }

  // The company on loopback HTTPS, trusted through the test authority.
  static std::unique_ptr<fake_company::Server> start_company() {
    fake_company::ServerOptions options;
    options.tls = *tls_;
    return fake_company::Server::start({}, options).value();
  }

  void SetUp() override {
    server_ = start_company();
    connection::CompanyClientOptions options;
    options.trust_anchors = tls_->authority;
    // Generous: two of these tests move 40 MB through TLS, which a loaded machine can make slow.
    options.total_timeout = std::chrono::seconds(60);
    connection_.origin = server_->origin() + "/console/";
    connection_.access = support::SecretString(kKey);
    connection_.nonce = kNonce;
    connection_.client = connection::build_company_client(std::move(options)).value();
    connection_.generation = 7;
    connection_.ready = true;
  }

  services::Answer<std::string> call(WorkspaceRequest request) {
    return proxy_workspace_request(
        connection_, request, [&](std::uint64_t g) { return g == current_; }, budget_);
  }

  static WorkspaceRequest request(std::string path, std::string method = "GET",
                                  std::optional<std::string> body = std::nullopt) {
    return WorkspaceRequest{std::string(kNonce), std::move(path), std::move(method), "application/json",
                            std::move(body)};
  }

  static support::json::Value reply(const services::Answer<std::string>& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return support::json::parse(*answer).value();
  }

  static velkor_test::TempDir* folder_;
  static fake_company::TlsFiles* tls_;
  std::unique_ptr<fake_company::Server> server_;
  WorkspaceConnection connection_;
  std::atomic<std::uint64_t> current_{7};
  ByteBudget budget_{kWorkspaceHeldBytesCap};
};

velkor_test::TempDir* WorkspaceProxyTest::folder_ = nullptr;
fake_company::TlsFiles* WorkspaceProxyTest::tls_ = nullptr;

TEST_F(WorkspaceProxyTest, EveryRowReachesTheCompanyWithTheKey) {
  for (const auto& row : workspace_allow_list()) {
    const auto path = sample_path(row);
    const auto body = sample_body(row);
    const auto before = server_->requests().size();
    auto answer = reply(call(request(path, row.method, body)));
    EXPECT_EQ(answer["status"], 200) << path;
    EXPECT_EQ(answer["content_type"], "application/json") << path;

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1) << path;
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, row.method);
    EXPECT_EQ(seen.target, path);
    EXPECT_EQ(seen.header("authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.body, body.value_or(""));
    if (body) {
      EXPECT_EQ(seen.header("content-type"), "application/json");
    }
  }
}

TEST_F(WorkspaceProxyTest, RefusedCallsNeverReachTheServer) {
  const std::string long_path = "/hosted/session-page?limit=" + std::string(4'097 - 27, 'x');
  const std::vector<WorkspaceRequest> refused = {
      request("/hosted/me/"),
      request("/hosted/me", "get"),
      request("/hosted/session-page?unknown=1"),
      request("/hosted/session-page?limit=1&limit=2"),
      request("/hosted/session-page?limit="),
      request("/hosted/sessions/" + std::string(129, 'a')),
      request("/hosted/me#top"),
      request("/hosted/../hosted/me"),
      request(long_path),
      request("/hosted/me", "GET", ""),
      WorkspaceRequest{std::string(kNonce), "/hosted/me", "GET", "application/json; charset=utf-8", {}},
      WorkspaceRequest{std::string(kNonce), "/hosted/me", "GET", "text/html", {}},
  };
  ASSERT_EQ(long_path.size(), 4'097u);
  for (const auto& r : refused) {
    auto answer = call(r);
    ASSERT_FALSE(answer) << r.path;
    EXPECT_EQ(answer.error(), kWorkspaceRequestInvalid) << r.path;
  }
  EXPECT_TRUE(server_->requests().empty());

  // "state" alone may repeat.
  EXPECT_TRUE(call(request("/hosted/task-page?state=a&state=b")));
}

TEST_F(WorkspaceProxyTest, AnotherNonceOrAnUnreadyConnectionIsCancelled) {
  auto other = request("/hosted/me");
  other.nonce = "nonce-2";
  EXPECT_EQ(call(other).error(), kConnectionCancelled);
  connection_.ready = false;
  EXPECT_EQ(call(request("/hosted/me")).error(), kConnectionCancelled);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(WorkspaceProxyTest, AnyStatusIsAReplyWithItsBody) {
  server_->add_route(Route{"GET", "/hosted/me", {Reply::json(401, R"({"error":"expired"})")}});
  Reply failure;
  failure.status = 500;
  failure.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  failure.body = "\x01\xFF";
  server_->add_route(Route{"GET", "/hosted/team", {failure}});

  EXPECT_EQ(*call(request("/hosted/me")),
            R"({"status":401,"content_type":"application/json","bytes":[123,34,101,114,114,111,114,34,58,34,)"
            R"(101,120,112,105,114,101,100,34,125]})");
  EXPECT_EQ(*call(request("/hosted/team")),
            R"({"status":500,"content_type":"text/plain; charset=utf-8","bytes":[1,255]})");
}

TEST_F(WorkspaceProxyTest, ARedirectIsAnsweredNotFollowed) {
  auto other = start_company();
  server_->add_route(Route{"GET", "/hosted/me", {Reply::redirect(302, other->origin() + "/hosted/me")}});
  auto answer = reply(call(request("/hosted/me")));
  EXPECT_EQ(answer["status"], 302);
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(WorkspaceProxyTest, AResponseOverTheLimitIsRefused) {
  Reply big;
  big.headers.push_back({"Content-Type", "application/octet-stream"});
  big.body.assign(connection::kWorkspaceResponseLimit + 1, 'b');
  server_->add_route(Route{"GET", "/hosted/knowledge", {big}});
  EXPECT_EQ(call(request("/hosted/knowledge")).error(), connection::kResponseTooLarge);

  big.mode = fake_company::BodyMode::chunked;
  big.chunk_size = 1 << 20;
  server_->add_route(Route{"GET", "/hosted/knowledge", {big}});
  EXPECT_EQ(call(request("/hosted/knowledge")).error(), connection::kResponseTooLarge);
  EXPECT_EQ(budget_.held(), 0u);
}

TEST_F(WorkspaceProxyTest, ACallHeldWhileTheConnectionIsCancelledAnswersCancelled) {
  Reply held = Reply::json(200, "{}");
  held.delay = std::chrono::milliseconds(300);
  server_->add_route(Route{"GET", "/hosted/me", {held}});
  std::promise<void> arrived;
  server_->on_request([&](const fake_company::RecordedRequest&) { arrived.set_value(); });
  auto pending = std::async(std::launch::async, [&] { return call(request("/hosted/me")); });
  arrived.get_future().wait();
  current_ = 8;  // cancel_connection advanced the generation
  EXPECT_EQ(pending.get().error(), kConnectionCancelled);
}

TEST(ByteBudgetTest, ACallOverTheCapWaitsForRoom) {
  ByteBudget budget(100);
  auto first = std::make_optional(budget.acquire(80));
  std::atomic<bool> second_in{false};
  std::thread second([&] {
    auto lease = budget.acquire(50);
    second_in = true;
  });
  // The second cannot enter until the first lets go; nothing but the release lets it in.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(second_in);
  EXPECT_EQ(budget.held(), 80u);
  first.reset();
  second.join();
  EXPECT_TRUE(second_in);
  EXPECT_EQ(budget.held(), 0u);
  // Larger than the whole cap: taken alone.
  {
    auto whole = budget.acquire(1'000);
    EXPECT_EQ(budget.held(), 100u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace velkor_tarvo::workspace
