// The page commands that wait on a work item of the blocking pool, with every thread of the pool held by
// keyring calls that never answer: each command's item then waits in the queue and no thread ever
// takes it. The app's end still ends each command, with its own failure, and the quit goes on before
// its bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "connection/texts.hpp"
#include "desktop/texts.hpp"
#include "eventually.hpp"
#include "shell/texts.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo::testing {
namespace {

using support::json::Value;

constexpr std::string_view kConsole = "https://localhost";
constexpr std::string_view kPageNonce = "0123456789abcdef0123456789abcdef";
// The runtime's blocking threads, and more keyring reads than it has: the last ones wait in its queue.
constexpr std::size_t kBlockingThreads = support::runtime::RuntimeOptions{}.max_blocking;
constexpr std::size_t kKeyringReads = 300;
// Only a hang gets near it: the app's end is given this long to end every command.
constexpr auto kHangGuard = std::chrono::seconds(60);

// The company connection with a keyring that takes every call and never answers (until the test lets
// the calls go, as it ends); addresses and typed keys are taken as they are.
class SilentKeyringCompany final : public StandInCompanyAccess {
 public:
  Answer<std::string> normalize_console_address(std::string_view address) const override {
    normalized_.fetch_add(1);
    return std::string(address);
  }
  Answer<void> check_access_key(std::string_view) const override {
    keys_checked_.fetch_add(1);
    return {};
  }
  Answer<std::optional<support::SecretString>> read_company_access(std::string_view) override {
    hold();
    return sentence(connection::kSavedAccessUnreadable);
  }
  Answer<void> delete_company_access(std::string_view) override {
    hold();
    return sentence(connection::kSavedAccessNotDeleted);
  }

  std::size_t normalized() const { return normalized_.load(); }
  std::size_t keys_checked() const { return keys_checked_.load(); }
  bool wait_for_held(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, kHangGuard, [&] { return held_ >= count; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_go_; });
  }

  mutable std::atomic<std::size_t> normalized_{0};
  mutable std::atomic<std::size_t> keys_checked_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t held_ = 0;
  bool let_go_ = false;
};

// What shows that the command has come to its wait (or just before it), when anything does.
enum class Reached { any, address_normalized, key_checked, device_links_cancelled };

struct WaitingCommand {
  const char* name;
  std::string_view command;
  std::string_view webview = "main";
  // The consent surface of a pairing link is open first, and the command names its presentation.
  bool on_consent = false;
  Value args = Value::object();
  Reached reached = Reached::any;
  // The command's answer once the app's end has stopped it.
  std::string_view answer;
};

// Registration prints every row: its name is enough.
void PrintTo(const WaitingCommand& c, std::ostream* os) {
  *os << c.name;
}

const WaitingCommand kWaitingCommands[] = {
    {.name = "access_saved",
     .command = "access_saved",
     .args = Value{{"address", kConsole}},
     .reached = Reached::address_normalized,
     .answer = shell::kSavedAccessNotChecked},
    {.name = "forget_access",
     .command = "forget_access",
     .args = Value{{"address", kConsole}},
     .reached = Reached::address_normalized,
     .answer = connection::kSavedAccessNotDeleted},
    {.name = "open_console with the saved key",
     .command = "open_console",
     .args = Value{{"address", kConsole}},
     .reached = Reached::address_normalized,
     .answer = connection::kSavedAccessTaskFailed},
    // Waits for the windows of the previous workspace to go.
    {.name = "open_console with a typed key",
     .command = "open_console",
     .args = Value{{"address", kConsole}, {"access", "typed-key"}, {"remember", false}},
     .reached = Reached::key_checked,
     .answer = shell::kNewSpaceNotPrepared},
    {.name = "cancel_connection",
     .command = "cancel_connection",
     .reached = Reached::device_links_cancelled,
     .answer = shell::kNewSpaceNotPrepared},
    // Waits for the check of the driver's helper.
    {.name = "desktop_pair_pending",
     .command = "desktop_pair_pending",
     .webview = "desktop-consent",
     .on_consent = true,
     .answer = ::kAuthorizationCancelled},
};

class FullBlockingPool : public ShellFixture, public ::testing::WithParamInterface<WaitingCommand> {
 protected:
  void TearDown() override {
    // The keyring calls end, so that the runtime's shutdown can join their threads.
    company_->let_go();
    ShellFixture::TearDown();
  }

  bool reached(Reached what, std::size_t normalized_before) const {
    switch (what) {
      case Reached::any:
        return true;
      case Reached::address_normalized:
        return company_->normalized() > normalized_before;
      case Reached::key_checked:
        return company_->keys_checked() > 0;
      case Reached::device_links_cancelled:
        return company_->device_link_generation() > 0;
    }
    return false;
  }

  std::shared_ptr<SilentKeyringCompany> company_ = std::make_shared<SilentKeyringCompany>();
};

TEST_P(FullBlockingPool, TheAppsEndEndsTheCommandWhoseItemNoThreadTakes) {
  const auto& row = GetParam();
  start([company = company_](const shell::ServiceContext& context) {
    auto made = stand_in_services(context);
    made.company = company;
    return made;
  });
  auto args = row.args;
  if (row.on_consent) {
    ASSERT_NO_FATAL_FAILURE(open_consent_by_pairing_link(kConsole, kPageNonce));
    args = Value{{"presentation", consent_presentation()}};
  }

  std::vector<platform::fake::PendingCall> reads;
  for (std::size_t i = 0; i < kKeyringReads; ++i) {
    reads.push_back(app_->invoke("main", "access_saved", Value{{"address", kConsole}}));
  }
  ASSERT_TRUE(company_->wait_for_held(kBlockingThreads)) << "the keyring reads did not fill the pool";
  ASSERT_TRUE(velkor_test::eventually([&] { return company_->normalized() == kKeyringReads; }));

  const auto pending = app_->invoke(row.webview, std::string(row.command), args);
  ASSERT_TRUE(velkor_test::eventually([&] {
    app_->run_pending();
    return reached(row.reached, kKeyringReads);
  }));
  EXPECT_FALSE(pending.reply().has_value()) << "answered before the app's end";

  // The app's end, as the quit makes it: every command under way is stopped, and the quit waits for
  // them only up to its bound.
  std::atomic<bool> settled{false};
  std::atomic<bool> all_ended{false};
  std::jthread quit([&] {
    all_ended =
        application_->commands().settle(std::chrono::steady_clock::now() + velkor_test::scaled(kHangGuard));
    settled = true;
    // Wakes the main thread's loop below to see it.
    (void)app_->run_on_main([] {});
  });
  // Main-thread work the commands post on their way out runs meanwhile.
  (void)app_->run_until([&] { return settled.load(); }, kHangGuard + std::chrono::seconds(30));
  quit.join();
  EXPECT_TRUE(all_ended.load()) << "the quit waited out its bound for a command";

  const auto reply = pending.reply();
  ASSERT_TRUE(reply.has_value()) << row.command << " never answered";
  EXPECT_EQ(rejection(*reply), row.answer) << reply->value.dump();
  for (const auto& read : reads) {
    const auto answered = read.reply();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(rejection(*answered), shell::kSavedAccessNotChecked);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWaitOnTheBlockingPool, FullBlockingPool, ::testing::ValuesIn(kWaitingCommands),
                         velkor_test::case_name(&WaitingCommand::name));

}  // namespace
}  // namespace velkor_tarvo::testing
