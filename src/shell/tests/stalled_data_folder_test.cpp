// The app's data folder on a share that stops answering (an NFS home whose server went away), played by
// a FUSE share whose server never answers the lookup of the data folder: the console the app opens
// answers as soon as its page confirmed it, and the setup page's console address is answered without
// the main thread waiting on the share. The real open_console, the real company connection. Each test
// runs in a child process with a mount namespace of its own (the test process keeps threads of its
// libraries, and the kernel grants a namespace of its own only to a process of one thread). Needs root
// and /dev/fuse.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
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
    top_ = std::filesystem::canonical(dir_.path());
    std::filesystem::create_directories(top_ / "backing" / "data");
    std::filesystem::create_directories(top_ / "mount");
  }

  // Runs `scenario` on the app, started with its data folder on the share, in a child process; gives
  // what the scenario tells (empty when all held), or how the child failed.
  std::string on_stalled_share(const std::function<std::string()>& scenario) {
    auto told = velkor_test::in_child([&]() -> std::string {
      velkor_test::PassThroughShare share;
      if (auto failed = velkor_test::mount_share(share, top_ / "backing", top_ / "mount", {"data", ""});
          !failed.empty()) {
        return "the share did not mount: " + failed;
      }
      start([data = top_ / "mount" / "data"](const shell::ServiceContext& context) {
        auto services = shell::make_services(context);
        connection::CompanyConnectionOptions company;
        company.credentials = std::make_shared<platform::fake::FakeCredentialStore>();
        company.runtime = context.runtime;
        company.data_folder = [data]() -> std::expected<std::filesystem::path, std::string> { return data; };
        services.company = std::make_shared<connection::CompanyConnection>(std::move(company));
        return services;
      });
      if (!application_) {
        return "the app did not start";
      }
      app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
      auto outcome = scenario();
      // What the share holds lets go before the child ends.
      share.unmount();
      return outcome;
    });
    return told ? *told : told.error();
  }

  bool navigate(std::string_view name) {
    return app_->navigate("notch", kOrigin + "/__velkor-window__/" + std::string(name));
  }

  velkor_test::TempDir dir_{"stalled-data"};
  std::filesystem::path top_;
};

TEST_F(StalledDataFolder, OpenConsoleAnswersOnceConfirmedAndTheConsoleStaysLive) {
  const auto told = on_stalled_share([&]() -> std::string {
    auto opening =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
    if (!app_->run_until([&] { return app_->window("notch") != nullptr; }) || navigate("confirm-access") ||
        navigate("compact")) {
      return "the console was not built and confirmed";
    }
    const auto reply = opening.wait(*app_, kAnsweredAfterConfirmations);
    if (!reply) {
      return "open_console was not answered within 10 s of its confirmations";
    }
    if (!reply->ok) {
      return "open_console answered " + rejection(*reply);
    }
    if (app_->window("notch") == nullptr ||
        !application_->state<connection::ConnectionState>()->snapshot().live) {
      return "the console is no longer live";
    }
    return {};
  });
  EXPECT_EQ(told, "");
}

TEST_F(StalledDataFolder, ConsoleAddressAnswersTheDefaultWithoutHoldingTheMainThread) {
  const auto told = on_stalled_share([&]() -> std::string {
    // The call is made as the page makes it, from the main thread; a command run there would hold it
    // until the share answers. Left to the child's end, as it may never return.
    auto* asking = new std::future<platform::fake::PendingCall>(std::async(std::launch::async, [&] {
      return app_->invoke("main", "console_address", support::json::Value::object());
    }));
    if (asking->wait_for(kPatience) != std::future_status::ready) {
      return "the main thread waits on the share";
    }
    const auto reply = asking->get().wait(*app_, kPatience);
    if (!reply) {
      return "console_address was not answered";
    }
    if (!reply->ok || reply->value != connection::kDefaultConsoleAddress) {
      return "console_address answered " + support::json::write_compact(reply->value);
    }
    return {};
  });
  EXPECT_EQ(told, "");
}

}  // namespace
}  // namespace velkor_tarvo::testing
