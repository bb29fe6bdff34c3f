#pragma once

// The workspace service over the app's states, a headless app with the notch's workspace page, and
// the company server on loopback HTTPS with a test authority the connection's client trusts.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "fake_company/server.hpp"
#include "platform/fake/fake_app.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::workspace {

inline constexpr std::string_view kKey = "vd_test-key-0123";
inline constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kWorkspacePage = "velkor://localhost/native-workspace.html#/pelmo-notch";

class WorkspaceFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new velkor_test::TempDir("ws-tls");
    tls_ = new fake_company::TlsFiles(fake_company::make_test_certificates(folder_->path()).value());
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete folder_;
  }

  void SetUp() override {
    fake_company::ServerOptions server;
    server.tls = *tls_;
    server_ = fake_company::Server::start({}, server).value();
    platform::WindowConfig notch;
    notch.label = "notch";
    notch.webview.url = std::string(kWorkspacePage);
    ASSERT_TRUE(app_->create_window(notch));
    platform::WindowConfig main;
    main.label = "main";
    main.webview.url = "velkor://localhost/index.html";
    ASSERT_TRUE(app_->create_window(main));
    service_ = std::make_unique<WorkspaceService>(options());
  }

  void TearDown() override { runtime_->shutdown(); }

  virtual WorkspaceOptions options() {
    WorkspaceOptions options;
    options.workspace = workspace_;
    options.notifications = notifications_;
    options.connection = connection_;
    options.runtime = runtime_;
    options.platform = [app = app_]() -> platform::App* { return app.get(); };
    options.native = std::make_shared<native::NativeSide>(options.platform);
    options.build_client = [](std::string_view scheme) {
      connection::CompanyClientOptions client;
      client.https_only = scheme == "https";
      client.trust_anchors = tls_->authority;
      return connection::build_company_client(std::move(client));
    };
    return options;
  }

  services::CallingWebview caller(std::string_view label = "notch") const {
    auto webview = app_->webview(label);
    return services::CallingWebview{
        webview, platform::Caller{std::string(label), std::string(label), webview ? webview->url() : ""}};
  }

  std::string company() const { return server_->origin() + "/acme/"; }

  // A console opened on the company and its page handshaken: the connection generation.
  std::uint64_t open_console(bool handshake = true) {
    const auto generation = connection_->begin_connection();
    EXPECT_TRUE(service_->prepare_workspace_connection(company(), support::SecretString(kKey),
                                                       std::string(kNonce), generation));
    if (handshake) {
      EXPECT_TRUE(service_->workspace_handshake(caller(), 3, "0.1.21"));
    }
    return generation;
  }

  // What the shell's cancel_connection does to the workspace.
  void cancel_connection() {
    (void)connection_->cancel_connection_generation();
    service_->clear_workspace_state();
    service_->clear_notification_state();
  }

  // Runs `work` on another thread while this one serves as the main thread until it is done.
  template <class Work>
  auto while_serving_main(Work work) {
    auto pending = std::async(std::launch::async, std::move(work));
    return serve_main_until(pending);
  }

  template <class T>
  T serve_main_until(std::future<T>& pending) {
    while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      app_->run_pending();
    }
    return pending.get();
  }

  static std::string text(const services::Answer<services::JsonText>& answer) {
    return answer ? answer->text : "error: " + answer.error();
  }

  static velkor_test::TempDir* folder_;
  static fake_company::TlsFiles* tls_;
  std::unique_ptr<fake_company::Server> server_;
  std::shared_ptr<WorkspaceState> workspace_ = std::make_shared<WorkspaceState>();
  std::shared_ptr<NotificationState> notifications_ = std::make_shared<NotificationState>();
  std::shared_ptr<connection::ConnectionState> connection_ = std::make_shared<connection::ConnectionState>();
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<platform::fake::FakeApp> app_ =
      std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
  std::unique_ptr<WorkspaceService> service_;
};

inline velkor_test::TempDir* WorkspaceFixture::folder_ = nullptr;
inline fake_company::TlsFiles* WorkspaceFixture::tls_ = nullptr;

}  // namespace velkor_tarvo::workspace
