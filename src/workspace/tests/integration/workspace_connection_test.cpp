#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "connection/texts.hpp"
#include "workspace/texts.hpp"
#include "workspace_fixture.hpp"

namespace velkor_tarvo::workspace {
namespace {

using fake_company::Reply;
using fake_company::Route;

class WorkspaceConnectionTest : public WorkspaceFixture {};

TEST_F(WorkspaceConnectionTest, TheHandshakeAnswersTheExactBootstrapAndMakesTheConnectionReady) {
  const auto generation = connection_->begin_connection();
  ASSERT_TRUE(service_->prepare_workspace_connection(company() + "#/frag", support::SecretString(kKey),
                                                     std::string(kNonce), generation));
  // Not ready before the page's handshake.
  EXPECT_EQ(current_workspace_connection(*workspace_, *connection_, generation, kNonce).error(),
            kConnectionCancelled);
  EXPECT_EQ(text(service_->workspace_handshake(caller(), 3, "0.1.21")),
            R"({"protocol":3,"ui_version":"0.1.21","origin":")" + company() + R"(","nonce":")" +
                std::string(kNonce) + R"(","share_supported":false,"notifications_supported":false})");
  auto ready = current_workspace_connection(*workspace_, *connection_, generation, kNonce);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->origin, company());
  EXPECT_EQ(current_workspace_connection(*workspace_, *connection_, generation, "other").error(),
            kConnectionCancelled);

  // A second console replaces the first; the new one waits for its own handshake.
  const auto next = connection_->begin_connection();
  ASSERT_TRUE(service_->prepare_workspace_connection(company(), support::SecretString(kKey), "n2", next));
  EXPECT_EQ(current_workspace_connection(*workspace_, *connection_, next, "n2").error(),
            kConnectionCancelled);
}

TEST_F(WorkspaceConnectionTest, HandshakeRefusalsInTheirOrder) {
  // Before any console, and the version before the caller.
  EXPECT_EQ(service_->workspace_handshake(caller("main"), 2, "0.1.21").error(), kUpdateApp);
  EXPECT_EQ(service_->workspace_handshake(caller(), 3, "0.1.20").error(), kUpdateApp);
  EXPECT_EQ(service_->workspace_handshake(caller("main"), 3, "0.1.21").error(), kOpenIncludedSpace);
  EXPECT_EQ(service_->workspace_handshake(caller(), 3, "0.1.21").error(), kConnectCompanyFirst);
  services::CallingWebview unknown{nullptr, platform::Caller{"notch", "notch", ""}};
  EXPECT_EQ(service_->workspace_handshake(unknown, 3, "0.1.21").error(), kLocalSpaceUnverified);

  // A cancelled generation is refused even while its record is still stored.
  open_console(false);
  (void)connection_->cancel_connection_generation();
  EXPECT_EQ(service_->workspace_handshake(caller(), 3, "0.1.21").error(), kConnectionCancelled);
  service_->clear_workspace_state();
  EXPECT_EQ(service_->workspace_handshake(caller(), 3, "0.1.21").error(), kConnectCompanyFirst);

  // A company address whose scheme has no client gets none.
  ASSERT_FALSE(
      service_->prepare_workspace_connection("ftp://x.example/", support::SecretString(kKey), "n", 9));
  workspace_->record.poison_for_test();
  EXPECT_EQ(service_->prepare_workspace_connection(company(), support::SecretString(kKey), "n", 9).error(),
            kSpaceNotPrepared);
}

TEST_F(WorkspaceConnectionTest, RequestsGoOverHttpsWithTheKeyAndComeBackAsTheirText) {
  open_console();
  server_->add_route(Route{"GET", "/hosted/me", {Reply::json(401, R"({"e":1})")}});
  auto reply = service_->workspace_request(
      caller(), WorkspaceRequest{std::string(kNonce), "/hosted/me", "GET", "application/json", {}}, {});
  EXPECT_EQ(text(reply),
            R"({"status":401,"content_type":"application/json","bytes":[123,34,101,34,58,49,125]})");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/hosted/me");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + std::string(kKey));

  // The setup page, a stale nonce, and a page that has not handshaken reach nothing.
  EXPECT_EQ(service_
                ->workspace_request(
                    caller("main"),
                    WorkspaceRequest{std::string(kNonce), "/hosted/me", "GET", "application/json", {}}, {})
                .error(),
            kOpenIncludedSpace);
  EXPECT_EQ(service_
                ->workspace_request(caller(),
                                    WorkspaceRequest{"n", "/hosted/me", "GET", "application/json", {}}, {})
                .error(),
            kConnectionCancelled);
  open_console(false);
  EXPECT_EQ(service_
                ->workspace_request(
                    caller(),
                    WorkspaceRequest{std::string(kNonce), "/hosted/me", "GET", "application/json", {}}, {})
                .error(),
            kConnectionCancelled);
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(WorkspaceConnectionTest, ARequestHeldByTheCompanyWhileTheConnectionIsCancelledAnswersCancelled) {
  open_console();
  Reply held = Reply::json(200, "{}");
  held.delay = std::chrono::milliseconds(400);
  server_->add_route(Route{"GET", "/hosted/tasks", {held}});
  std::promise<void> arrived;
  server_->on_request([&](const fake_company::RecordedRequest&) { arrived.set_value(); });
  auto pending = std::async(std::launch::async, [&] {
    return service_->workspace_request(
        caller(), WorkspaceRequest{std::string(kNonce), "/hosted/tasks", "GET", "application/json", {}}, {});
  });
  arrived.get_future().wait();
  cancel_connection();
  EXPECT_EQ(pending.get().error(), kConnectionCancelled);
}

TEST_F(WorkspaceConnectionTest, JsonLookupsTakeOnlyA200JsonReplyOfTheReadyConnection) {
  const auto generation = open_console();
  auto connection = current_workspace_connection(*workspace_, *connection_, generation, kNonce).value();
  const auto lookup = [&](Reply reply) {
    server_->add_route(Route{"GET", "/hosted/me", {std::move(reply)}});
    return workspace_get_json(*workspace_, *connection_, connection, "/hosted/me");
  };
  const auto typed = [](std::string content_type, std::string body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.headers.push_back({"Content-Type", std::move(content_type)});
    reply.body = std::move(body);
    return reply;
  };
  auto accepted = lookup(typed("application/json; charset=utf-8", "\t{\"a\":1} \r\n"));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["a"], 1);
  for (const auto& refused : {typed("application/json ; charset=utf-8", "{}"), typed("text/json", "{}"),
                              typed("application/json", "{}", 201), typed("application/json", "{} x"),
                              typed("application/json", "")}) {
    EXPECT_EQ(lookup(refused).error(), kDeliveryUnverified) << refused.headers[0].value << refused.body;
  }
  EXPECT_EQ(server_->requests_to("/hosted/me").back().header("accept"), "application/json");

  Reply big = typed("application/json", "\"" + std::string(connection::kWorkspaceJsonLimit, 'x') + "\"");
  EXPECT_EQ(lookup(big).error(), connection::kResponseTooLarge);
  EXPECT_EQ(workspace_get_json(*workspace_, *connection_, connection, "/hosted/me/").error(),
            kWorkspaceRequestInvalid);
  cancel_connection();
  const auto before = server_->requests().size();
  EXPECT_EQ(workspace_get_json(*workspace_, *connection_, connection, "/hosted/me").error(),
            kConnectionCancelled);
  EXPECT_EQ(server_->requests().size(), before);
}

}  // namespace
}  // namespace velkor_tarvo::workspace
