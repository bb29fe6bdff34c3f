#include "connection/connection_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "desktop/bridge.hpp"
#include "local_folders/local_folder_service.hpp"
#include "notch/notch.hpp"
#include "shell/dispatcher.hpp"
#include "shell_fixture.hpp"
#include "updater/service.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo {
namespace {

using connection::Confirmation;
using connection::ConnectionState;
using namespace std::chrono_literals;

// Only guards against a hang; nothing here measures time.
constexpr auto kHangGuard = 30s;

TEST(ConnectionState, BeginHandsOutANewGenerationAndClearsTheConfirmations) {
  ConnectionState state;
  const auto first = state.begin_connection();
  ASSERT_TRUE(state.confirm_connection(first, Confirmation::access));
  const auto second = state.begin_connection();
  EXPECT_EQ(second, first + 1);
  const auto snapshot = state.snapshot();
  EXPECT_TRUE(snapshot.live);
  EXPECT_FALSE(snapshot.access_confirmed);
  EXPECT_FALSE(state.connection_is_current(first));
  EXPECT_FALSE(state.confirm_connection(first, Confirmation::presentation));
}

TEST(ConnectionState, BothConfirmationsCompleteTheWaitInEitherOrder) {
  for (const auto& order : {std::pair{Confirmation::access, Confirmation::presentation},
                            std::pair{Confirmation::presentation, Confirmation::access}}) {
    ConnectionState state;
    const auto g = state.begin_connection();
    auto waiting = std::async(std::launch::async, [&] { return state.wait_for_confirmations(g, 10min); });
    EXPECT_TRUE(state.confirm_connection(g, order.first));
    EXPECT_TRUE(state.confirm_connection(g, order.second));
    ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
  }
}

TEST(ConnectionState, ACancelDuringAPendingWaitWakesIt) {
  ConnectionState state;
  const auto g = state.begin_connection();
  std::promise<void> entered;
  auto waiting = std::async(std::launch::async, [&] {
    entered.set_value();
    return state.wait_for_confirmations(g, 10min);
  });
  entered.get_future().wait();
  // One confirmation alone must not complete it.
  EXPECT_TRUE(state.confirm_connection(g, Confirmation::access));
  // Not needed by a right wait: only gives a wait that wrongly ends on one confirmation the chance to.
  std::this_thread::sleep_for(20ms);
  const auto cancelled = state.cancel_connection_generation();
  EXPECT_TRUE(cancelled.done);
  EXPECT_EQ(cancelled.generation, g + 1);
  ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(state.connection_is_current(g));
}

TEST(ConnectionState, TheDeadlineKeepsTheGenerationAndClearsLive) {
  ConnectionState state;
  const auto g = state.begin_connection();
  EXPECT_TRUE(state.confirm_connection(g, Confirmation::presentation));
  EXPECT_FALSE(state.wait_for_confirmations(g, 0ns));
  const auto snapshot = state.snapshot();
  EXPECT_EQ(snapshot.generation, g);
  EXPECT_FALSE(snapshot.live);
  EXPECT_TRUE(state.connection_is_current(g));
  EXPECT_FALSE(state.connection_is_current_and_live(g));
  EXPECT_FALSE(state.confirm_connection(g, Confirmation::access));
  EXPECT_FALSE(state.end_connection_if_current(g).done);
  // A guarded effect needing a live connection is stale; one needing only the generation runs.
  EXPECT_FALSE(state.if_live(g, [] { return 1; }).has_value());
  EXPECT_EQ(state.if_current(g, [] { return 7; }), std::optional<int>(7));
}

TEST(ConnectionState, EndingTheCurrentLiveConnectionAdvancesItOnce) {
  ConnectionState state;
  const auto g = state.begin_connection();
  const auto ended = state.end_connection_if_current(g);
  EXPECT_TRUE(ended.done);
  EXPECT_EQ(ended.generation, g + 1);
  EXPECT_FALSE(state.end_connection_if_current(g).done);
  EXPECT_FALSE(state.end_connection_if_current(ended.generation).done);  // not live
}

TEST(ConnectionState, APoisonedStateStillBeginsButAnswersEveryCheckStale) {
  ConnectionState state;
  const auto before = state.begin_connection();
  EXPECT_THROW(state.if_current(before, []() -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  ASSERT_TRUE(state.poisoned());
  const auto g = state.begin_connection();
  EXPECT_EQ(g, before + 1);
  EXPECT_FALSE(state.connection_is_current(g));
  EXPECT_FALSE(state.connection_is_current_and_live(g));
  EXPECT_FALSE(state.confirm_connection(g, Confirmation::access));
  EXPECT_FALSE(state.wait_for_confirmations(g, 10min));
  EXPECT_FALSE(state.cancel_connection_generation().done);
  EXPECT_FALSE(state.end_connection_if_current(g).done);
  bool ran = false;
  EXPECT_FALSE(state.if_current(g, [&] { ran = true; }).has_value());
  EXPECT_FALSE(ran);
  EXPECT_EQ(state.begin_connection(), g + 1);
}

// Records, in one journal, what cancel_connection asks of the neighbouring services.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

struct RecordingCompany : testing::StandInCompanyAccess {
  explicit RecordingCompany(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
  void cancel_device_links() override { journal->add("cancel_device_links"); }
  std::shared_ptr<Journal> journal;
};

// Recognises control addresses by the app's updater's own rule.
struct RecordingUpdater : updater::Updater {
  RecordingUpdater(std::shared_ptr<Journal> j, const shell::States& states,
                   std::shared_ptr<updater::Updater> r)
      : journal(std::move(j)), connection(states.get<connection::ConnectionState>()), real(std::move(r)) {}
  void set_update_token(std::string) override {}
  std::optional<updater::UpdateControl> parse_update_control_url(std::string_view console,
                                                                 std::string_view address,
                                                                 std::string_view nonce) const override {
    return real->parse_update_control_url(console, address, nonce);
  }
  void handle_update_control(updater::UpdateControl, std::string_view) override {}
  void publish_update_state() override {}
  void clear_update_token() override {
    journal->add("clear_update_token@" + std::to_string(connection->snapshot().generation));
  }
  std::shared_ptr<Journal> journal;
  std::shared_ptr<connection::ConnectionState> connection;
  std::shared_ptr<updater::Updater> real;
};

struct RecordingWorkspace : workspace::WorkspaceService {
  RecordingWorkspace(std::shared_ptr<Journal> j, const shell::ServiceContext& context)
      : WorkspaceService(shell::workspace_options(context)), journal(std::move(j)) {}
  void clear_workspace_state() override { journal->add("clear_workspace_state"); }
  void clear_notification_state() override { journal->add("clear_notification_state"); }
  std::shared_ptr<Journal> journal;
};

struct RecordingDesktop : desktop::DesktopBridge {
  RecordingDesktop(std::shared_ptr<Journal> j, const shell::ServiceContext& context)
      : DesktopBridge(
            desktop::DesktopOptions{.local_state = context.states.get<desktop::local_state::LocalState>(),
                                    .surface = context.states.get<desktop::surface::Surface>(),
                                    .runtime = context.runtime,
                                    .windows = context.windows}),
        journal(std::move(j)) {}
  void refresh_desktop_surface() override { journal->add("refresh_desktop_surface"); }
  std::shared_ptr<Journal> journal;
};

struct RecordingFolders : local_folders::LocalFolderService {
  RecordingFolders(std::shared_ptr<Journal> j, const shell::ServiceContext& context)
      : LocalFolderService({.folders = context.states.get<local_folders::LocalFolders>(),
                            .runtime = context.runtime,
                            .windows = context.windows}),
        journal(std::move(j)) {}
  void reset_local_folders() override { journal->add("reset_local_folders"); }
  std::shared_ptr<Journal> journal;
};

class CancelConnection : public testing::ShellFixture {
 protected:
  void SetUp() override {
    start([journal = journal_](const shell::ServiceContext& context) {
      auto services = testing::stand_in_services(context);
      services.company = std::make_shared<RecordingCompany>(journal);
      services.updater = std::make_shared<RecordingUpdater>(journal, context.states, services.updater);
      services.workspace = std::make_shared<RecordingWorkspace>(journal, context);
      services.desktop = std::make_shared<RecordingDesktop>(journal, context);
      services.local_folders = std::make_shared<RecordingFolders>(journal, context);
      return services;
    });
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(CancelConnection, RunsItsStepsInOrderAndShowsTheSetupWindow) {
  auto state = application_->state<connection::ConnectionState>();
  const auto g = state->begin_connection();
  open_notch_surfaces();
  application_->state<notch::MorphState>()->presented.store(true);
  const auto actions_before = app_->actions().size();

  const auto reply = call("main", "cancel_connection");
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());

  // The update token is cleared only after the generation moved on.
  const std::vector<std::string> expected = {
      "cancel_device_links",     "clear_update_token@" + std::to_string(g + 1),
      "clear_workspace_state",   "clear_notification_state",
      "refresh_desktop_surface", "reset_local_folders"};
  EXPECT_EQ(journal_->entries, expected);
  EXPECT_FALSE(state->connection_is_current(g));
  EXPECT_EQ(app_->window("notch"), nullptr);
  EXPECT_FALSE(application_->state<notch::MorphState>()->presented.load());

  // The workspace goes before the setup window is shown.
  const auto actions = app_->actions();
  std::vector<std::string> tail;
  for (auto i = actions_before; i < actions.size(); ++i) {
    tail.push_back(actions[i].label + ":" + actions[i].action);
  }
  const auto destroyed = std::ranges::find(tail, std::string("notch:destroy"));
  const auto shown = std::ranges::find(tail, std::string("main:show"));
  ASSERT_NE(destroyed, tail.end());
  ASSERT_NE(shown, tail.end());
  EXPECT_LT(destroyed, shown);
  const auto announcements = app_->evaluations_in("main");
  ASSERT_FALSE(announcements.empty());
  EXPECT_EQ(announcements.back().script, notch::kShownAnnouncement);
}

TEST_F(CancelConnection, APoisonedStateStillClearsEverythingAndAnswersNull) {
  application_->state<connection::ConnectionState>()->poison_for_test();
  const auto reply = call("main", "cancel_connection");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(journal_->entries.size(), 6u);
  EXPECT_EQ(journal_->entries.front(), "cancel_device_links");
  EXPECT_EQ(journal_->entries.back(), "reset_local_folders");
}

}  // namespace
}  // namespace velkor_tarvo
