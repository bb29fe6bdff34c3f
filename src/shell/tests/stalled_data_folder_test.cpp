// The app's data folder on a share that stops answering (an NFS home whose server went away), played by
// a FUSE share whose server never answers the lookup of the data folder: the console the app opens
// answers as soon as its page confirmed it, and the setup page's console address is answered without
// the main thread waiting on the share. The real open_console, the real company connection. The share is
// mounted in a mount namespace of the test process's own. Needs root and /dev/fuse.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "connection/company_access.hpp"
#include "connection/company_address.hpp"
#include "connection/connection_state.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "share_child.hpp"
#include "shell_fixture.hpp"
#include "temp_dir.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

using namespace std::chrono_literals;

// What the setup page waits for after both confirmations, well within its own deadline.
constexpr auto kAnsweredAfterConfirmations = 10s;
constexpr auto kPatience = 30s;

class StalledDataFolder : public ShellFixture {
 protected:
  void SetUp() override {
    if (const auto reason = velkor_test::reason_to_skip_shares(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    // The process takes a mount namespace of its own, which the kernel grants only while it has one
    // thread: not where a sanitizer keeps a thread of its own beside the test.
    if (std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}) != 1) {
      GTEST_SKIP() << "the test process has more than one thread";
    }
    top_ = std::filesystem::canonical(dir_.path());
    std::filesystem::create_directories(top_ / "backing" / "data");
    std::filesystem::create_directories(top_ / "mount");
    // Mounted before the app starts a thread.
    const auto failed = velkor_test::mount_share(share_, top_ / "backing", top_ / "mount", {"data", ""});
    ASSERT_EQ(failed, "");
    start([data = top_ / "mount" / "data"](const shell::ServiceContext& context) {
      auto services = shell::make_services(context);
      connection::CompanyConnectionOptions company;
      company.credentials = std::make_shared<platform::fake::FakeCredentialStore>();
      company.runtime = context.runtime;
      company.data_folder = [data]() -> std::expected<std::filesystem::path, std::string> { return data; };
      services.company = std::make_shared<connection::CompanyConnection>(std::move(company));
      return services;
    });
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  }

  void TearDown() override {
    // The share goes first: the work it holds lets go before the runtime waits for its threads.
    share_.unmount();
    ShellFixture::TearDown();
  }

  bool navigate(std::string_view name) {
    return app_->navigate("notch", kOrigin + "/__velkor-window__/" + std::string(name));
  }

  velkor_test::TempDir dir_{"stalled-data"};
  std::filesystem::path top_;
  velkor_test::PassThroughShare share_;
  // Ends after TearDown, which lets a call the share holds go.
  std::future<platform::fake::PendingCall> asking_;
};

TEST_F(StalledDataFolder, OpenConsoleAnswersOnceConfirmedAndTheConsoleStaysLive) {
  auto opening = app_->invoke("main", "open_console",
                              support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
  ASSERT_TRUE(app_->run_until([&] { return app_->window("notch") != nullptr; }));
  ASSERT_FALSE(navigate("confirm-access"));
  ASSERT_FALSE(navigate("compact"));
  const auto reply = opening.wait(*app_, kAnsweredAfterConfirmations);
  ASSERT_TRUE(reply.has_value()) << "open_console was not answered within 10 s of its confirmations";
  EXPECT_TRUE(reply->ok) << rejection(*reply);
  EXPECT_NE(app_->window("notch"), nullptr);
  EXPECT_TRUE(application_->state<connection::ConnectionState>()->snapshot().live);
}

TEST_F(StalledDataFolder, ConsoleAddressAnswersTheDefaultWithoutHoldingTheMainThread) {
  // The call is made as the page makes it, from the main thread; a command run there would hold it
  // until the share answers.
  asking_ = std::async(std::launch::async, [&] {
    return app_->invoke("main", "console_address", support::json::Value::object());
  });
  ASSERT_EQ(asking_.wait_for(kPatience), std::future_status::ready) << "the main thread waits on the share";
  const auto reply = asking_.get().wait(*app_, kPatience);
  ASSERT_TRUE(reply.has_value()) << "console_address was not answered";
  ASSERT_TRUE(reply->ok) << rejection(*reply);
  EXPECT_EQ(reply->value, connection::kDefaultConsoleAddress);
}

}  // namespace
}  // namespace velkor_tarvo::testing
