#include "child_faults.hpp"
#include "native/work_items.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "connection/texts.hpp"
#include "eventually.hpp"
#include "native/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "refuse_new_threads.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::native {
namespace {

using namespace std::chrono_literals;
using services::sentence;

TEST(CheckPickedFolder, CanonicalFolderOrItsText) {
  velkor_test::TempDir root;
  std::filesystem::create_directories(root / "vacia");
  std::filesystem::create_directories(root / "cerrada");
  root.write("archivo.txt", "x");
  std::filesystem::create_directory_symlink(root / "vacia", root / "enlace");
  ::chmod((root / "cerrada").c_str(), 0);
  const auto canonical_root = std::filesystem::canonical(root.path());

  struct Case {
    std::filesystem::path picked;
    std::optional<std::filesystem::path> path;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {root / "vacia", canonical_root / "vacia", {}},
      {root / "enlace", canonical_root / "vacia", {}},
      {root / "vacia" / ".." / "cerrada", canonical_root / "cerrada", {}},  // unreadable listing is fine
      {root / "no-existe", std::nullopt, kFolderUnavailable},
      {root / "archivo.txt", std::nullopt, kChooseFolder},
  };
  for (const auto& c : cases) {
    auto result = check_picked_folder(c.picked);
    if (c.path) {
      ASSERT_TRUE(result) << c.picked << ": " << result.error();
      EXPECT_EQ(*result, *c.path);
    } else {
      ASSERT_FALSE(result) << c.picked;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  ::chmod((root / "cerrada").c_str(), 0700);
}

class PreviousWorkspaceTest : public ::testing::Test {
 protected:
  void open(const char* label) {
    platform::WindowConfig config;
    config.label = label;
    ASSERT_TRUE(app_->create_window(config));
  }
  // Runs the wait on its own thread and moves the clock 16 ms whenever it sleeps; `on_tick` runs
  // before each step with the time passed.
  Answer<void> await(const std::function<void(std::chrono::nanoseconds)>& on_tick = {}) {
    std::optional<Answer<void>> result;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = await_previous_workspace_closed([this](std::string_view label) { return app_->window(label); },
                                               clock_, {});
      done = true;
    });
    std::chrono::nanoseconds passed{0};
    std::size_t seen = 0;
    while (!done) {
      // One step per sleep: the next sleep has begun and its sleeper waits.
      if (clock_.sleeps().size() > seen && clock_.sleepers() == 1) {
        ++seen;
        if (on_tick) {
          on_tick(passed + 16ms);
        }
        clock_.advance(16ms);
        passed += 16ms;
      } else {
        std::this_thread::yield();
      }
    }
    waiter.join();
    return std::move(*result);
  }

  std::shared_ptr<platform::fake::FakeApp> app_ =
      std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
  support::runtime::ManualClock clock_;
};

TEST_F(PreviousWorkspaceTest, NoWindowSucceedsWithoutSleeping) {
  EXPECT_TRUE(await());
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(PreviousWorkspaceTest, AWindowThatLingersFailsJustPastTwoSeconds) {
  open("console");
  auto result = await();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kPreviousSpaceNotClosed);
  // 126 sleeps of 16 ms reach 2.016 s, the first check past the bound.
  EXPECT_EQ(clock_.sleeps().size(), 126u);
}

TEST_F(PreviousWorkspaceTest, AWindowThatGoesAfterOneSecondLetsItSucceed) {
  open("notch");
  EXPECT_TRUE(await([this](std::chrono::nanoseconds passed) {
    if (passed >= 1s && app_->window("notch")) {
      (void)app_->window("notch")->destroy();
    }
  }));
}

TEST(AwaitNoticeOutcome, PassesTheOutcomeOrItsOwnText) {
  auto channel = std::make_shared<support::runtime::Channel<NoticeOutcome>>(1);
  show_platform_notice(std::make_shared<NoticeSender>(channel));
  auto shown = await_notice_outcome(*channel);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), kNoticesUnavailable);

  // A main-thread step that drops its sender without a value answers at once.
  auto dropped = std::make_shared<support::runtime::Channel<NoticeOutcome>>(1);
  { NoticeSender sender(dropped); }
  EXPECT_EQ(await_notice_outcome(*dropped, std::chrono::hours(1)).error(), kNoticeNotConfirmed);

  auto silent = std::make_shared<support::runtime::Channel<NoticeOutcome>>(1);
  NoticeSender kept(silent);
  EXPECT_EQ(await_notice_outcome(*silent, 0ns).error(), kNoticeNotConfirmed);
}

TEST(AwaitItem, APoolFailureReachesTheSpawnerAsItsText) {
  support::runtime::Runtime runtime;
  auto failed = runtime.spawn_blocking([]() -> Answer<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(await_item(std::move(failed), "No se pudo comprobar el acceso guardado.", {}).error(),
            "No se pudo comprobar el acceso guardado.");
  auto passed = runtime.spawn_blocking([]() -> Answer<int> { return sentence("propio"); });
  EXPECT_EQ(await_item(std::move(passed), "otro", {}).error(), "propio");
  runtime.shutdown();
  auto refused = runtime.spawn_blocking([]() -> Answer<int> { return 1; });
  EXPECT_EQ(await_item(std::move(refused), "rechazado", {}).error(), "rechazado");
}

// Records the keyring calls; each answers from its script.
class RecordingCompany : public connection::CompanyAccess {
 public:
  void ensure_tls_provider() override {}
  Answer<std::string> normalize_console_address(std::string_view address) const override {
    return std::string(address);
  }
  Answer<std::string> console_address() override { return std::string(); }
  Answer<void> write_console_address(std::string_view) override { return {}; }
  Answer<void> check_access_key(std::string_view) const override { return {}; }
  Answer<std::optional<support::SecretString>> read_company_access(std::string_view) override {
    return std::optional<support::SecretString>();
  }
  Answer<void> write_company_access(std::string_view origin, const support::SecretString& key) override {
    note("write " + std::string(origin) + " " + std::string(key.reveal()));
    return fail ? Answer<void>(sentence(connection::kAccessNotSaved)) : Answer<void>();
  }
  Answer<void> delete_company_access(std::string_view origin) override {
    note("delete " + std::string(origin));
    return fail ? Answer<void>(sentence(connection::kSavedAccessNotDeleted)) : Answer<void>();
  }
  void cancel_device_links() override {}
  Answer<void> link_device(std::string, std::stop_token) override { return {}; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool fail = false;

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(CredentialEffects, AStaleGenerationTouchesNeitherTheKeyringNorTheSlot) {
  connection::ConnectionState connection;
  RecordingCompany company;
  connection::PendingAccessSlot slot;
  **slot.lock() = support::SecretString("vk_pending");
  const auto generation = connection.begin_connection();
  (void)connection.cancel_connection_generation();

  EXPECT_FALSE(delete_access_if_current(connection, generation, company, "https://a.example").has_value());
  EXPECT_FALSE(
      forget_access_if_current(connection, generation, slot, company, "https://a.example").has_value());
  EXPECT_FALSE(
      remember_access_if_live(connection, generation, slot, company, "https://a.example").has_value());
  EXPECT_TRUE(company.calls().empty());
  EXPECT_TRUE((*slot.lock())->has_value());
}

TEST(CredentialEffects, RememberNeedsALiveConnectionAndForgetOnlyACurrentOne) {
  connection::ConnectionState connection;
  RecordingCompany company;
  connection::PendingAccessSlot slot;
  const auto generation = connection.begin_connection();
  **slot.lock() = support::SecretString("vk_pending");
  // The confirmation wait timed out: the generation stays, the connection is no longer live.
  EXPECT_FALSE(connection.wait_for_confirmations(generation, 0ns));
  EXPECT_FALSE(
      remember_access_if_live(connection, generation, slot, company, "https://a.example").has_value());
  auto forgotten = forget_access_if_current(connection, generation, slot, company, "https://a.example");
  ASSERT_TRUE(forgotten.has_value());
  EXPECT_TRUE(*forgotten);
  EXPECT_FALSE((*slot.lock())->has_value());
  EXPECT_EQ(company.calls(), std::vector<std::string>{"delete https://a.example"});

  const auto live = connection.begin_connection();
  **slot.lock() = support::SecretString("vk_second");
  auto remembered = remember_access_if_live(connection, live, slot, company, "https://a.example");
  ASSERT_TRUE(remembered.has_value());
  EXPECT_TRUE(*remembered);
  EXPECT_FALSE((*slot.lock())->has_value());
  // An empty slot remembers nothing.
  EXPECT_TRUE(*remember_access_if_live(connection, live, slot, company, "https://a.example"));
  EXPECT_EQ(company.calls().back(), "write https://a.example vk_second");
  EXPECT_EQ(company.calls().size(), 2u);
}

TEST(CredentialEffects, APoisonedSlotAnswersItsText) {
  connection::ConnectionState connection;
  RecordingCompany company;
  connection::PendingAccessSlot slot;
  slot.poison_for_test();
  const auto generation = connection.begin_connection();
  EXPECT_EQ(remember_access_if_live(connection, generation, slot, company, "o")->error(),
            connection::kPendingNotRemembered);
  EXPECT_EQ(forget_access_if_current(connection, generation, slot, company, "o")->error(),
            connection::kPendingNotForgotten);
  EXPECT_TRUE(company.calls().empty());
}

TEST(DetachedCredentialItems, AFailureIsReportedAndAStaleItemStaysSilent) {
  // One pool thread: the items run in the order they were let go.
  support::runtime::Runtime runtime(support::runtime::RuntimeOptions{.max_blocking = 1});
  auto connection = std::make_shared<connection::ConnectionState>();
  auto company = std::make_shared<RecordingCompany>();
  company->fail = true;
  auto slot = std::make_shared<connection::PendingAccessSlot>();
  std::atomic<int> reports{0};
  auto item = [&](std::uint64_t generation) {
    return CredentialItem{connection, generation,          slot,
                          company,    "https://a.example", [&] { reports.fetch_add(1); }};
  };
  // A sign-out followed at once by a new connection: the forget finds its generation stale.
  const auto signed_out = connection->begin_connection();
  (void)connection->begin_connection();
  forget_access_after_sign_out(runtime, item(signed_out));
  const auto current = connection->snapshot().generation;
  **slot->lock() = support::SecretString("vk_x");
  remember_confirmed_access(runtime, item(current));
  ASSERT_TRUE(velkor_test::eventually([&] { return reports.load() > 0; }));
  runtime.shutdown();
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(company->calls(), std::vector<std::string>{"write https://a.example vk_x"});
}

// A detached credential item that no thread takes: the sign-out's deletion still happens, on the
// thread that let it go; the remembering is reported as failed.
struct RefusedItemRow {
  std::string name;
  void (*let_go)(support::runtime::Runtime&, CredentialItem);
  std::vector<std::string> calls;
  int reports;
};

void PrintTo(const RefusedItemRow& row, std::ostream* os) {
  *os << row.name;
}

class NoThreadForACredentialItem : public ::testing::TestWithParam<RefusedItemRow> {};

TEST_P(NoThreadForACredentialItem, TheDeletionStillHappensAndTheRestIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    // No thread started yet, as the app's pool once its idle threads have left.
    support::runtime::Runtime runtime;
    auto connection = std::make_shared<connection::ConnectionState>();
    auto company = std::make_shared<RecordingCompany>();
    auto slot = std::make_shared<connection::PendingAccessSlot>();
    **slot->lock() = support::SecretString("vk_x");
    int reports = 0;
    const auto generation = connection->begin_connection();
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
    }
    row.let_go(runtime, CredentialItem{connection, generation, slot, company, "https://a.example",
                                       [&] { ++reports; }});
    if (company->calls() != row.calls) {
      fault("the keyring heard " + std::to_string(company->calls().size()) + " calls");
    }
    if (reports != row.reports) {
      fault("reports: " + std::to_string(reports));
    }
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoThreadForACredentialItem,
    ::testing::Values(RefusedItemRow{"forget after sign out",
                                     forget_access_after_sign_out,
                                     {"delete https://a.example"},
                                     0},
                      RefusedItemRow{"remember confirmed access", remember_confirmed_access, {}, 1}),
    velkor_test::case_name(&RefusedItemRow::name));

}  // namespace
}  // namespace velkor_tarvo::native
