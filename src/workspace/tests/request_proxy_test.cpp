#include "workspace/request_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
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

  services::Answer<std::string> call(WorkspaceRequest request) { return call(std::move(request), budget_); }
  services::Answer<std::string> call(WorkspaceRequest request, ByteBudget& budget,
                                     std::stop_token stop = {}) {
    return proxy_workspace_request(
        connection_, request, [&](std::uint64_t g) { return g == current_; }, budget, std::move(stop));
  }

  // A client whose own time-out lies far beyond any test, for replies the company holds open.
  void use_patient_client() {
    connection::CompanyClientOptions options;
    options.trust_anchors = tls_->authority;
    options.total_timeout = std::chrono::minutes(10);
    connection_.client = connection::build_company_client(std::move(options)).value();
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

// The company lets go of every reply it holds open when the test ends, however it ends.
struct ReleaseHeldReplies {
  fake_company::Server& server;
  ~ReleaseHeldReplies() { server.stop(); }
};

Reply octet_stream(std::size_t size, char byte) {
  Reply reply;
  reply.headers.push_back({"Content-Type", "application/octet-stream"});
  reply.body.assign(size, byte);
  return reply;
}

bool answered(std::future<services::Answer<std::string>>& pending) {
  return velkor_test::wait_ready(pending, std::chrono::seconds(60)) == std::future_status::ready;
}

// Replies that stream slowly without announcing a length hold room for what they have sent, not for
// the largest body: small replies keep running beside them.
TEST_F(WorkspaceProxyTest, SmallRepliesRunBesideTwoSlowStreamsWithoutALength) {
  use_patient_client();
  constexpr std::size_t kPiece = 4096;
  Reply slow = octet_stream(2 * kPiece, 's');
  slow.mode = fake_company::BodyMode::chunked;
  slow.chunk_size = kPiece;
  slow.chunk_delay = std::chrono::minutes(10);
  server_->add_route(Route{"GET", "/hosted/knowledge", {slow}});
  server_->add_route(Route{"GET", "/hosted/knowledge/index", {slow}});
  Reply small = Reply::json(200, "ok");
  small.mode = fake_company::BodyMode::chunked;
  server_->add_route(Route{"GET", "/hosted/me", {small}});

  std::vector<std::future<services::Answer<std::string>>> streams;
  std::vector<std::future<services::Answer<std::string>>> smalls;
  ReleaseHeldReplies release{*server_};
  for (const char* path : {"/hosted/knowledge", "/hosted/knowledge/index"}) {
    streams.push_back(std::async(std::launch::async, [this, path] { return call(request(path)); }));
  }
  // Both streams are open and hold the room of their first piece.
  ASSERT_TRUE(velkor_test::eventually(
      [&] { return server_->requests().size() == 2 && budget_.held() >= 2 * 4 * kPiece; },
      std::chrono::seconds(60)));

  // Any number at once.
  for (int i = 0; i < 8; ++i) {
    smalls.push_back(std::async(std::launch::async, [this] { return call(request("/hosted/me")); }));
  }
  for (auto& small_reply : smalls) {
    ASSERT_TRUE(answered(small_reply));
    EXPECT_EQ(small_reply.get(), R"({"status":200,"content_type":"application/json","bytes":[111,107]})");
  }
  for (auto& stream : streams) {
    EXPECT_EQ(stream.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still streaming";
  }
  server_->stop();
  for (auto& stream : streams) {
    ASSERT_TRUE(answered(stream));
    EXPECT_EQ(stream.get().error(), connection::kResponseUnreadable);
  }
  EXPECT_EQ(budget_.held(), 0u);
}

// A call waiting for room ends when its task is stopped (the body could not be read) and when its
// connection is cancelled, while the reply that fills the room goes on.
TEST_F(WorkspaceProxyTest, AWaitForRoomEndsOnAStopAndOnACancelledConnection) {
  use_patient_client();
  ByteBudget budget(200'000);
  // Announces 30,000 bytes, sends the first 10,000 and holds the rest.
  Reply holding = octet_stream(30'000, 'h');
  holding.mode = fake_company::BodyMode::paced;
  holding.chunk_size = 10'000;
  holding.chunk_delay = std::chrono::minutes(10);
  server_->add_route(Route{"GET", "/hosted/knowledge", {holding}});
  // Sent whole at once, without a length: its text needs more room than the holder leaves.
  Reply waiting = octet_stream(30'000, 'w');
  waiting.mode = fake_company::BodyMode::chunked;
  waiting.chunk_size = 30'000;
  server_->add_route(Route{"GET", "/hosted/me", {waiting}});

  std::future<services::Answer<std::string>> holder;
  std::future<services::Answer<std::string>> waiter;
  ReleaseHeldReplies release{*server_};
  holder = std::async(std::launch::async, [&] { return call(request("/hosted/knowledge"), budget); });
  ASSERT_TRUE(velkor_test::eventually([&] { return budget.held() >= 4 * 10'000; }, std::chrono::seconds(60)));
  const auto held_by_holder = budget.held();

  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop" : "cancel");
    std::stop_source source;
    waiter = std::async(std::launch::async, [&, token = source.get_token()] {
      return call(request("/hosted/me"), budget, token);
    });
    // Past its head: what it waits for now is room for its body.
    ASSERT_TRUE(
        velkor_test::eventually([&] { return budget.held() > held_by_holder; }, std::chrono::seconds(60)));
    if (stop) {
      source.request_stop();
    } else {
      current_ = 8;  // cancel_connection advanced the generation
    }
    ASSERT_TRUE(answered(waiter));
    EXPECT_EQ(waiter.get().error(), stop ? connection::kResponseUnreadable : kConnectionCancelled);
    current_ = 7;
    EXPECT_EQ(budget.held(), held_by_holder);
  }
  EXPECT_EQ(holder.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still streaming";
  server_->stop();
  ASSERT_TRUE(answered(holder));
  EXPECT_EQ(holder.get().error(), connection::kResponseUnreadable);
  EXPECT_EQ(budget.held(), 0u);
}

// Whether a growth is granted at once: with a stop already requested, a growth that would have to
// wait answers nothing instead.
std::optional<std::size_t> grow_now(ByteBudget& budget, ByteBudget::Lease& lease, std::size_t needed,
                                    std::size_t wanted = 0) {
  std::stop_source stopped;
  stopped.request_stop();
  return budget.grow(lease, needed, wanted, stopped.get_token(), [] { return true; });
}

TEST(ByteBudgetTest, RoomIsGrantedOnlyWhileEveryHolderCouldStillGrowToItsMost) {
  struct Step {
    std::size_t lease;
    std::size_t needed;
    std::size_t wanted;
    std::optional<std::size_t> held;  // what the lease holds after the step; nothing: refused
  };
  struct Case {
    const char* why;
    std::vector<std::size_t> mosts;
    std::vector<Step> steps;
    std::size_t held;
  };
  std::vector<Step> beside_large = {{0, 5, 0, 5}, {1, 5, 0, 5}};
  for (std::size_t small = 2; small < 12; ++small) {
    beside_large.push_back({small, 2, 0, 2});
  }
  const Case cases[] = {
      // 90 held, 10 free: the first can still finish, and then the second; 95 would leave neither.
      {"each could still finish",
       {60, 60},
       {{0, 50, 0, 50}, {1, 40, 0, 40}, {1, 45, 0, std::nullopt}, {1, 30, 0, 40}},
       90},
      {"small replies beside large ones that hold little",
       {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40},
       beside_large,
       30},
      {"more than needed only when as safe, and never beyond the most",
       {60, 60},
       {{0, 50, 0, 50}, {1, 10, 45, 10}, {1, 20, 40, 40}, {0, 55, 1'000, 60}},
       100},
      {"a most larger than the cap is taken alone",
       {1'000, 10},
       {{0, 1'000, 0, 100}, {1, 1, 0, std::nullopt}},
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ByteBudget budget(100);
    std::vector<ByteBudget::Lease> leases;
    for (const auto most : c.mosts) {
      leases.push_back(budget.open(most));
    }
    for (const auto& step : c.steps) {
      EXPECT_EQ(grow_now(budget, leases.at(step.lease), step.needed, step.wanted), step.held)
          << "lease " << step.lease << " needing " << step.needed;
    }
    EXPECT_EQ(budget.held(), c.held);
    leases.clear();
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST(ByteBudgetTest, AWaitEndsWhenRoomIsGivenBackOrTheCallIsNoLongerWanted) {
  ByteBudget budget(100);
  auto first = std::make_optional(budget.open(100));
  ASSERT_EQ(grow_now(budget, *first, 80), 80u);

  // Granted once the first lets go, and only then.
  auto second = budget.open(50);
  std::atomic<bool> granted{false};
  std::thread waiter([&] { granted = budget.grow(second, 50, 50, {}, [] { return true; }).has_value(); });
  EXPECT_FALSE(granted);
  first.reset();
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.held(), 50u);

  // A stop or a call no longer wanted ends the wait with nothing taken.
  auto third = budget.open(100);
  std::stop_source stop;
  std::atomic<bool> wanted{true};
  auto stopped = std::async(
      std::launch::async, [&] { return budget.grow(third, 80, 80, stop.get_token(), [] { return true; }); });
  auto fourth = budget.open(100);
  auto abandoned = std::async(std::launch::async,
                              [&] { return budget.grow(fourth, 80, 80, {}, [&] { return wanted.load(); }); });
  stop.request_stop();
  wanted = false;
  EXPECT_EQ(stopped.get(), std::nullopt);
  EXPECT_EQ(abandoned.get(), std::nullopt);
  EXPECT_EQ(budget.held(), 50u);
}

}  // namespace
}  // namespace velkor_tarvo::workspace
