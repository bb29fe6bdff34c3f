#include "native/dialogs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "native/delivery.hpp"
#include "native/service.hpp"
#include "native/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::native {
namespace {

using platform::ChooserAnswer;
using platform::ChooserMode;
using platform::ChooserOutcome;

class DialogsTest : public ::testing::Test {
 protected:
  void open_notch() {
    platform::WindowConfig config;
    config.label = "notch";
    ASSERT_TRUE(app_->create_window(config));
  }
  // Runs a dialog on this (main) thread and keeps its single answer.
  template <class Run>
  void run(Run dialog) {
    dialog([this](PathChoice choice) {
      ++answers_;
      choice_ = std::move(choice);
    });
  }

  std::shared_ptr<platform::fake::FakeApp> app_ =
      std::make_shared<platform::fake::FakeApp>(platform::AppOptions{});
  int answers_ = 0;
  std::optional<PathChoice> choice_;
};

TEST_F(DialogsTest, WithoutTheNotchTheConnectionWasCancelledAndNothingOpens) {
  run([&](ChoiceHandler done) { run_save_dialog(*app_, "a.txt", std::move(done)); });
  run([&](ChoiceHandler done) { pick_folder(*app_, std::move(done)); });
  EXPECT_EQ(answers_, 2);
  ASSERT_TRUE(choice_.has_value());
  EXPECT_EQ(choice_->error(), kConnectionCancelled);
  EXPECT_TRUE(app_->actions().empty());
}

TEST_F(DialogsTest, SaveDialogAsksTheNotchWithTheTitleAndTheTrimmedName) {
  open_notch();
  const std::string long_name = std::string(300, 'n') + ".csv";
  run([&](ChoiceHandler done) { run_save_dialog(*app_, long_name, std::move(done)); });
  auto request = app_->chooser("notch");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->mode, ChooserMode::save);
  EXPECT_EQ(request->title, kSaveDialogTitle);
  EXPECT_EQ(request->default_name, default_save_name(long_name));
  EXPECT_EQ(answers_, 0);  // answered from the chooser's response, not while opening it

  ASSERT_TRUE(app_->answer_chooser("notch", ChooserAnswer{ChooserOutcome::chosen, "/tmp/x/informe.csv"}));
  ASSERT_EQ(answers_, 1);
  ASSERT_TRUE(*choice_);
  EXPECT_EQ(**choice_, std::filesystem::path("/tmp/x/informe.csv"));
}

TEST_F(DialogsTest, FolderPickerAnswers) {
  struct Case {
    ChooserAnswer answer;
    std::optional<std::string_view> error;
    std::optional<std::filesystem::path> path;
  };
  const std::vector<Case> cases = {
      {{ChooserOutcome::cancelled, {}}, std::nullopt, std::nullopt},
      {{ChooserOutcome::chosen, "/home/ana/docs"}, std::nullopt, "/home/ana/docs"},
      {{ChooserOutcome::not_local, {}}, kFolderNotOnDisk, std::nullopt},
  };
  open_notch();
  for (const auto& c : cases) {
    answers_ = 0;
    run([&](ChoiceHandler done) { pick_folder(*app_, std::move(done)); });
    auto request = app_->chooser("notch");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->mode, ChooserMode::select_folder);
    EXPECT_EQ(request->title, kFolderPickerTitle);
    ASSERT_TRUE(app_->answer_chooser("notch", c.answer));
    ASSERT_EQ(answers_, 1);
    if (c.error) {
      ASSERT_FALSE(*choice_);
      EXPECT_EQ(choice_->error(), *c.error);
    } else {
      ASSERT_TRUE(*choice_);
      EXPECT_EQ(**choice_, c.path);
    }
  }
}

TEST_F(DialogsTest, AChooserGoesWithTheNotchAndAnswersNone) {
  open_notch();
  run([&](ChoiceHandler done) { run_save_dialog(*app_, "a.txt", std::move(done)); });
  ASSERT_TRUE(app_->window("notch")->destroy());
  ASSERT_EQ(answers_, 1);
  ASSERT_TRUE(*choice_);
  EXPECT_FALSE(choice_->value().has_value());
}

TEST_F(DialogsTest, AChooserThatCannotOpenAnswersItsOwnText) {
  open_notch();
  // The fake refuses a second chooser on the same window, as a failed open.
  run([&](ChoiceHandler done) { run_save_dialog(*app_, "a.txt", std::move(done)); });
  run([&](ChoiceHandler done) { run_save_dialog(*app_, "b.txt", std::move(done)); });
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(choice_->error(), kSaveDialogFailed);
}

// The task side: the dialog is posted to the main thread and its answer comes back on the channel.
TEST_F(DialogsTest, ATaskAwaitsTheDialogPostedToTheMainThread) {
  open_notch();
  NativeSide native([this] { return app_.get(); });
  std::optional<PathChoice> awaited;
  std::thread task([&] { awaited = native.save_dialog("a.txt", {}); });
  ASSERT_TRUE(app_->run_until([&] { return app_->chooser("notch").has_value(); }));
  ASSERT_TRUE(app_->answer_chooser("notch", ChooserAnswer{ChooserOutcome::chosen, "/tmp/a.txt"}));
  task.join();
  ASSERT_TRUE(awaited.has_value() && *awaited);
  EXPECT_EQ(**awaited, std::filesystem::path("/tmp/a.txt"));
}

// The save and share flows tell a dialog that could not be handed to the main thread from one that closed.
TEST_F(DialogsTest, AnEventLoopThatIsGoneOpensNoDialog) {
  NativeSide native([this] { return app_.get(); });
  app_->exit(0);
  app_->run();
  EXPECT_EQ(native.save_dialog("a.txt", {}).error(), kSaveDialogFailed);
  EXPECT_EQ(native.folder_picker({}).error(), kFolderPickerFailed);
}

TEST_F(DialogsTest, ATaskStoppedBeforeTheAnswerHearsTheDialogClosed) {
  open_notch();
  NativeSide native([this] { return app_.get(); });
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(native.save_dialog("a.txt", stopped.get_token()).error(), kSaveDialogClosed);
}

TEST_F(DialogsTest, AnAnswerForAWaiterThatLeftIsDropped) {
  open_notch();
  auto channel = std::make_shared<support::runtime::Channel<PathChoice>>(1);
  ASSERT_TRUE(run_save_dialog_on_main(*app_, "a.txt", std::make_shared<ChoiceSender>(channel)));
  // Nobody received from the channel; filling it beforehand stands for a waiter long gone.
  ASSERT_EQ(channel->try_send(PathChoice(std::optional<std::filesystem::path>())),
            support::runtime::SendResult::sent);
  app_->run_pending();
  ASSERT_TRUE(app_->answer_chooser("notch", ChooserAnswer{ChooserOutcome::chosen, "/tmp/b.txt"}));
  EXPECT_EQ(channel->size(), 1u);
  EXPECT_TRUE(channel->closed());
}

// A cancellation while the dialog is open: the chosen path is then stale and nothing is written.
TEST_F(DialogsTest, ACancelWhileTheDialogIsOpenLeavesNoFile) {
  velkor_test::TempDir folder;
  open_notch();
  connection::ConnectionState connection;
  const auto generation = connection.begin_connection();
  NativeSide native([this] { return app_.get(); });
  std::optional<PathChoice> awaited;
  std::thread task([&] { awaited = native.save_dialog("a.txt", {}); });
  ASSERT_TRUE(app_->run_until([&] { return app_->chooser("notch").has_value(); }));
  (void)connection.cancel_connection_generation();
  ASSERT_TRUE(app_->answer_chooser("notch", ChooserAnswer{ChooserOutcome::chosen, folder / "a.txt"}));
  task.join();
  ASSERT_TRUE(awaited && *awaited && awaited->value());
  const std::vector<std::uint8_t> bytes(10, 'a');
  EXPECT_FALSE(save_delivery_if_current(connection, generation, *awaited->value(), bytes).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace velkor_tarvo::native
