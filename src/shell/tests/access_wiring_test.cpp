// The workspace page's access addresses through the console the app opens: the real guard, the real
// company connection, with the keyring and the browser stood in for.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "browser_stand_in.hpp"
#include "connection/company_access.hpp"
#include "connection/connection_state.hpp"
#include "eventually.hpp"
#include "native/texts.hpp"
#include "notch/notch.hpp"
#include "shell/texts.hpp"
#include "shell_fixture.hpp"
#include "temp_dir.hpp"
#include "updater/state.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// The user's keyring: writes and removals can be held (the Secret Service takes its time) and made to fail.
class Keyring final : public platform::CredentialStore {
 public:
  std::expected<std::optional<support::SecretString>, platform::CredentialError> read(
      std::string_view target) override {
    std::lock_guard lock(mutex_);
    auto found = items_.find(target);
    if (found == items_.end()) {
      return std::optional<support::SecretString>();
    }
    return std::optional<support::SecretString>(support::SecretString(found->second));
  }
  std::expected<void, platform::CredentialError> write(std::string_view target, std::string_view,
                                                       const support::SecretString& secret) override {
    if (!pass("write")) {
      return std::unexpected(platform::CredentialError{"the keyring refused the write"});
    }
    std::lock_guard lock(mutex_);
    items_[std::string(target)] = std::string(secret.reveal());
    return {};
  }
  std::expected<bool, platform::CredentialError> remove(std::string_view target) override {
    if (!pass("remove")) {
      return std::unexpected(platform::CredentialError{"the keyring refused the removal"});
    }
    std::lock_guard lock(mutex_);
    return items_.erase(std::string(target)) > 0;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  // Until a call of `operation` waits in the held keyring (with a deadline).
  bool wait_held(const std::string& operation) {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, kPatience, [&] { return waiting_.contains(operation); });
  }
  // Until `count` calls of `operation` have answered (with a deadline).
  bool wait_answered(const std::string& operation, int count = 1) {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, kPatience, [&] { return answered_[operation] >= count; });
  }
  int answered(const std::string& operation) {
    std::lock_guard lock(mutex_);
    return answered_[operation];
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  bool pass(const std::string& operation) {
    std::unique_lock lock(mutex_);
    waiting_.insert(operation);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    waiting_.erase(operation);
    ++answered_[operation];
    changed_.notify_all();
    return !failing_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool failing_ = false;
  std::set<std::string> waiting_;
  std::map<std::string, int> answered_;
  std::map<std::string, std::string, std::less<>> items_;
};

class AccessWiring : public ShellFixture {
 protected:
  void SetUp() override {
    start([keyring = keyring_, data = data_.path()](const shell::ServiceContext& context) {
      auto services = shell::make_services(context);
      connection::CompanyConnectionOptions company;
      company.credentials = keyring;
      company.runtime = context.runtime;
      company.data_folder = [data]() -> std::expected<std::filesystem::path, std::string> { return data; };
      services.company = std::make_shared<connection::CompanyConnection>(std::move(company));
      return services;
    });
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  }
  void TearDown() override {
    keyring_->release();
    ShellFixture::TearDown();
  }

  // open_console as the setup page calls it, until its workspace notch is built.
  platform::fake::PendingCall open_console() {
    auto pending =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
    EXPECT_TRUE(app_->run_until([&] { return app_->window("notch") != nullptr; }));
    return pending;
  }
  // The page's own address for a native action, resolved as the page resolves it.
  bool navigate(std::string_view name) {
    return app_->navigate("notch", kOrigin + "/__velkor-window__/" + std::string(name));
  }
  // The workspace's page nonce, as the updater holds it.
  std::string nonce() const {
    auto record = application_->state<updater::Runtime>()->record.lock();
    return record ? (*record)->control_token : std::string();
  }
  connection::ConnectionState& connection() { return *application_->state<connection::ConnectionState>(); }
  bool main_shows(std::string_view text) {
    for (const auto& evaluation : app_->evaluations_in("main")) {
      if (evaluation.script.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Runs posted main-thread work until `done` holds.
  bool run_until(const std::function<bool()>& done) { return app_->run_until(done, kPatience); }
  // Runs main-thread work until some was posted: with nothing else under way, the failure report.
  bool run_posted_report() {
    std::size_t ran = 0;
    return velkor_test::eventually([&] { return (ran += app_->run_pending()) > 0; }, kPatience, 10ms);
  }

  std::shared_ptr<Keyring> keyring_ = std::make_shared<Keyring>();
  velkor_test::TempDir data_;
};

// The main thread never waits on the keyring: while the write of the remembered key is held, the guard
// still handles a presentation, a connector link (whose handler lingers) and the navigations after a
// cancel. They run on a thread of their own, so that a guard that waited could still be freed.
TEST_F(AccessWiring, TheGuardAnswersWhileTheKeyringWriteIsHeld) {
  velkor_test::BrowserStandIn browser(velkor_test::BrowserStandIn::Handler::lingers);
  keyring_->hold();
  auto opening = open_console();
  ASSERT_FALSE(navigate("confirm-access"));
  ASSERT_TRUE(keyring_->wait_held("write"));
  const std::string link = "authorize-connector/" + nonce() + "/gh";

  struct Answers {
    bool presented = false;
    bool linked = false;
    bool cancelled = false;
    bool refused_after = false;
  };
  auto main_thread = std::async(std::launch::async, [&] {
    Answers answers;
    answers.presented = !navigate("compact-instant") && connection().snapshot().presentation_confirmed;
    answers.linked = !navigate(link) && browser.wait_opened(1);
    auto cancelled = app_->invoke("main", "cancel_connection", support::json::Value::object());
    answers.cancelled = cancelled.wait(*app_, kPatience).has_value();
    answers.refused_after = !app_->navigate("notch", kWorkspacePage) && !navigate(link);
    return answers;
  });
  const bool answered = velkor_test::wait_ready(main_thread, kPatience) == std::future_status::ready;
  // The order is the proof: all of it was answered while the write still waited in the keyring.
  EXPECT_TRUE(answered);
  EXPECT_EQ(keyring_->answered("write"), 0);
  EXPECT_EQ(browser.ended(), 0U);
  keyring_->release();
  browser.release();
  const auto answers = main_thread.get();
  EXPECT_TRUE(answers.presented);
  EXPECT_TRUE(answers.linked);
  EXPECT_TRUE(answers.cancelled);
  EXPECT_TRUE(answers.refused_after);
  EXPECT_EQ(browser.opened(), "https://connect.velkor.dev/link/gh\n");
  (void)opening.wait(*app_, kPatience);
}

TEST_F(AccessWiring, AFailedRememberBringsTheSetupPageForwardWithItsText) {
  keyring_->fail(true);
  auto opening = open_console();
  ASSERT_FALSE(navigate("compact-instant"));
  ASSERT_FALSE(navigate("confirm-access"));
  ASSERT_TRUE(keyring_->wait_answered("write"));
  ASSERT_TRUE(run_until([&] { return main_shows(native::kRememberFailedStatus); }));
  EXPECT_EQ(app_->evaluations_in("main").back().script,
            "document.dispatchEvent(new Event('velkor-settings'));"
            "document.getElementById('status').textContent='" +
                std::string(native::kRememberFailedStatus) + "'");
  EXPECT_TRUE(application_->state<notch::MorphState>()->setup_expanded.load());
  EXPECT_FALSE(app_->window("notch")->is_visible().value_or(true));
  EXPECT_TRUE(app_->window("main")->is_visible().value_or(false));
  EXPECT_TRUE(answer(opening).ok);
}

TEST_F(AccessWiring, AFailedRememberAfterACancelShowsNothing) {
  keyring_->fail(true);
  keyring_->hold();
  auto opening = open_console();
  ASSERT_FALSE(navigate("confirm-access"));
  ASSERT_TRUE(keyring_->wait_held("write"));
  ASSERT_TRUE(answer(app_->invoke("main", "cancel_connection", support::json::Value::object())).ok);
  EXPECT_EQ(rejection(answer(opening)),
            "La empresa no confirmó el acceso a tiempo. Conserva tu clave e inténtalo otra vez.");
  app_->run_pending();
  keyring_->release();
  ASSERT_TRUE(keyring_->wait_answered("write"));
  // The report is posted to the main thread, where it finds the connection gone.
  EXPECT_TRUE(run_posted_report());
  EXPECT_FALSE(main_shows(native::kRememberFailedStatus));
  EXPECT_FALSE(application_->state<notch::MorphState>()->setup_expanded.load());
}

TEST_F(AccessWiring, AFailedForgetShowsItsTextOnlyWhileTheSignedOutGenerationIsCurrent) {
  keyring_->fail(true);
  auto opening = open_console();
  ASSERT_FALSE(navigate("sign-out"));
  ASSERT_TRUE(keyring_->wait_answered("remove"));
  EXPECT_TRUE(run_until([&] { return main_shows(native::kForgetFailedStatus); }));
  EXPECT_FALSE(answer(opening).ok);

  // A new connection that begins while the removal is under way silences the report.
  auto again = open_console();
  keyring_->hold();
  ASSERT_FALSE(navigate("sign-out"));
  ASSERT_TRUE(keyring_->wait_held("remove"));
  EXPECT_FALSE(answer(again).ok);
  app_->run_pending();
  const auto shown = app_->evaluations_in("main").size();
  auto newer = std::async(std::launch::async, [&] { return connection().begin_connection(); });
  EXPECT_EQ(velkor_test::wait_ready(newer, kPatience), std::future_status::ready);
  keyring_->release();
  ASSERT_TRUE(keyring_->wait_answered("remove", 2));
  EXPECT_TRUE(run_posted_report());
  const auto evaluations = app_->evaluations_in("main");
  for (auto i = shown; i < evaluations.size(); ++i) {
    EXPECT_EQ(evaluations[i].script.find(native::kForgetFailedStatus), std::string::npos);
  }
}

// The app's end waits for the commands under way; a console still waiting for its page's confirmations
// stops waiting then, and goes as its time-out would have it go, so the quit is not held for them. The
// confirmations are waited for as long as a day here: only the end can cut that wait short.
TEST_F(AccessWiring, TheAppsEndCutsTheWaitForAConsolesConfirmationsShort) {
  application_->set_confirmation_wait(
      [](connection::ConnectionState& state, std::uint64_t generation, std::chrono::nanoseconds) {
        return state.wait_for_confirmations(generation, 24h);
      });
  auto opening = open_console();
  auto settled = std::async(std::launch::async, [&] {
    return application_->commands().settle(std::chrono::steady_clock::now() + velkor_test::scaled(kPatience));
  });
  EXPECT_FALSE(answer(opening).ok);
  ASSERT_EQ(velkor_test::wait_ready(settled, 2 * kPatience), std::future_status::ready);
  EXPECT_TRUE(settled.get()) << "the app's end waited out the confirmations";
  EXPECT_FALSE(app_->window("notch"));
  // The wait left behind ends with its generation.
  (void)connection().cancel_connection_generation();
}

}  // namespace
}  // namespace velkor_tarvo::testing
