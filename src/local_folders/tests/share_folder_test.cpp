#include "local_folders/share_folder.hpp"

#include <gtest/gtest.h>

#include <future>

#include "eventually.hpp"
#include "local_folders/folder_token.hpp"
#include "local_folders/local_folder_service.hpp"
#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "scripted_relay.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedRelay;
using testing::ScriptedReply;

constexpr std::string_view kOrigin = "https://acme.example";
constexpr std::string_view kWorker = "wk-0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr std::string_view kToken = "vr-000000000000000000000000000000000000000000000007";
const std::string kCode(40, 'C');

class ShareFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = backend.build({});
    ASSERT_TRUE(built.has_value());
    app = std::dynamic_pointer_cast<platform::fake::FakeApp>(*built);
    ASSERT_TRUE(app->create_window({.label = "notch"}).has_value());
    std::filesystem::create_directories(shared);
    const auto generation = folders->record.lock().value()->generation;
    install_local_folders(*folders, generation, std::string(kOrigin), file, std::nullopt);
    relay->script("files/pair", {ScriptedReply::json(pair_reply(kWorker))});
    relay->script("files/poll", {ScriptedReply::held()});
  }

  void TearDown() override {
    reset_local_folders(*folders);
    runtime->shutdown();
  }

  static std::string pair_reply(std::string_view worker) {
    return support::json::write_compact(
        support::json::Value{{"company_id", "co-1"},
                             {"device_id", "dc-0123456789abcdef0123456789abcdef"},
                             {"device_token", kToken},
                             {"origin", kOrigin},
                             {"worker_id", worker},
                             {"standing", nullptr}});
  }

  void add() {
    events_before_ = folder_events().size();
    const auto address = std::string(kOrigin) + "/__velkor-window__/folders-add/" + std::string(kNonce) +
                         "/" + std::string(kWorker) + "/" + kCode;
    ASSERT_TRUE(service.match_folders_window_url(address, kOrigin, kNonce));
  }

  // Plays the main thread until the picker opens.
  void wait_for_picker() {
    ASSERT_TRUE(velkor_test::eventually([&] {
      app->run_pending();
      return app->chooser("notch").has_value();
    })) << "no picker opened";
  }

  // Waits for the picker, then gives the user's answer.
  void answer_picker(platform::ChooserAnswer answer) {
    wait_for_picker();
    ASSERT_TRUE(app->answer_chooser("notch", std::move(answer)));
    app->run_pending();
  }

  void pick(const std::filesystem::path& folder) {
    answer_picker({platform::ChooserOutcome::chosen, folder});
  }

  // Waits until the flow has ended (picking back to false, seen in the last event).
  void settle() {
    ASSERT_TRUE(velkor_test::eventually([&] {
      app->run_pending();
      const auto events = folder_events();
      return events.size() >= events_before_ + 2 &&
             events.back().find(R"("picking":false)") != std::string::npos &&
             !folders->record.lock().value()->picking;
    })) << "the share flow did not end";
  }

  std::vector<std::string> folder_events() {
    std::vector<std::string> out;
    for (const auto& evaluation : app->evaluations_in("notch")) {
      if (evaluation.script.find("velkor-local-folders") != std::string::npos) {
        out.push_back(evaluation.script);
      }
    }
    return out;
  }

  std::optional<std::string> error() { return folders->record.lock().value()->error; }
  std::size_t shared_count() {
    auto record = folders->record.lock().value();
    return record->saved ? record->saved->folders.size() : 0;
  }

  // A saved pairing of this console and worker with `count` folders (none of them `shared`).
  void preload(std::size_t count) {
    Saved saved{std::string(kOrigin),          "co-1",
                std::string(kWorker),          "dc-0123456789abcdef0123456789abcdef",
                support::SecretString(kToken), {}};
    for (std::size_t i = 0; i < count; ++i) {
      saved.folders.push_back({new_folder_id(), "f", "/srv/folder-" + std::to_string(i)});
    }
    folders->record.lock().value()->saved = std::move(saved);
  }

  std::size_t events_before_ = 0;
  velkor_test::TempDir dir{"lf-share"};
  std::filesystem::path base = std::filesystem::canonical(dir.path());
  std::filesystem::path shared = base / "shared";
  std::filesystem::path file = base / "data" / "local-folders.json";
  platform::fake::FakeBackend backend;
  std::shared_ptr<platform::fake::FakeApp> app;
  std::shared_ptr<platform::fake::FakeCredentialStore> credentials =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<LocalFolders> folders = std::make_shared<LocalFolders>();
  std::shared_ptr<support::runtime::Runtime> runtime = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<ScriptedRelay> relay = std::make_shared<ScriptedRelay>();
  LocalFolderService service{{.folders = folders,
                              .runtime = runtime,
                              .windows = [this](std::string_view label) { return app->window(label); },
                              .credentials = credentials,
                              .data_folder = {},
                              .relay = relay,
                              .native = std::make_shared<native::NativeSide>([this] { return app.get(); }),
                              .clock = std::make_shared<support::runtime::ManualClock>(),
                              .random = {}}};
};

TEST_F(ShareFolderTest, PairsSavesTheFileWithoutTheTokenAndTheNextPollListsTheFolder) {
  add();
  pick(base / "." / "shared");
  settle();
  EXPECT_EQ(error(), std::nullopt);

  const auto pairs = relay->posts("files/pair");
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].body, R"({"pairing_code":")" + kCode + "\"}");
  EXPECT_EQ(pairs[0].bearer, std::nullopt);

  const auto on_disk = read_saved_file(file);
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->device_token.empty()) << "the token never reaches the file";
  EXPECT_EQ(on_disk->worker, kWorker);
  ASSERT_EQ(on_disk->folders.size(), 1U);
  EXPECT_EQ(on_disk->folders[0].path, shared.string()) << "the canonical path is stored";
  EXPECT_EQ(on_disk->folders[0].name, "shared");
  EXPECT_EQ(credentials->stored(folder_token_target(kOrigin)), std::string(kToken));

  ASSERT_TRUE(relay->wait_for_posts("files/poll", 1));
  const auto poll = relay->posts("files/poll").at(0);
  EXPECT_EQ(poll.body, R"({"folders":[{"id":")" + on_disk->folders[0].id +
                           R"(","name":"shared"}],"platform":"linux","wait_ms":20000})");
  EXPECT_EQ(poll.bearer, std::string(kToken));

  const auto events = folder_events();
  ASSERT_GE(events.size(), 2U);
  EXPECT_NE(events.front().find(R"("picking":true)"), std::string::npos);
}

TEST_F(ShareFolderTest, ASavedPairingIsReusedAndTheSameFolderIsNotAddedTwice) {
  preload(0);
  for (int round = 0; round < 2; ++round) {
    add();
    pick(round == 0 ? shared : base / "link-to-shared");
    settle();
    EXPECT_EQ(error(), std::nullopt) << round;
    if (round == 0) {
      std::filesystem::create_directory_symlink(shared, base / "link-to-shared");
    }
  }
  EXPECT_TRUE(relay->posts("files/pair").empty()) << "no pairing, and the code is not even checked";
  EXPECT_EQ(shared_count(), 1U);
  EXPECT_EQ(read_saved_file(file)->folders.size(), 1U);
}

TEST_F(ShareFolderTest, SixtyFourFoldersAtMost) {
  for (const auto& [already, added] : {std::pair{63U, true}, std::pair{64U, false}}) {
    preload(already);
    add();
    pick(shared);
    settle();
    EXPECT_EQ(error(), added ? std::nullopt : std::optional<std::string>(kTooManyFolders)) << already;
    EXPECT_EQ(shared_count(), 64U) << already;
  }
}

TEST_F(ShareFolderTest, OutcomesThatStoreNothing) {
  struct Case {
    const char* why;
    std::function<void()> arrange;
    platform::ChooserAnswer answer;
    std::optional<std::string> error;
    std::size_t pair_posts;
    std::size_t in_memory = 0;  // a failed save keeps what was added, as the notch shows it
  };
  const auto file_in_shared = dir.write("shared/a.txt", "a");
  const Case cases[] = {
      {"cancelled picker", [] {}, {platform::ChooserOutcome::cancelled, {}}, std::nullopt, 0},
      {"not on disk",
       [] {},
       {platform::ChooserOutcome::not_local, {}},
       std::string(native::kFolderNotOnDisk),
       0},
      {"a file", [] {}, {platform::ChooserOutcome::chosen, file_in_shared}, std::string(kChooseFolder), 0},
      {"gone", [] {}, {platform::ChooserOutcome::chosen, base / "gone"}, std::string(kFolderUnavailable), 0},
      {"another worker",
       [&] {
         relay->script("files/pair",
                       {ScriptedReply::json(pair_reply("wk-ffffffffffffffffffffffffffffffff"))});
       },
       {platform::ChooserOutcome::chosen, shared},
       std::string(kPairedOtherAccount),
       1},
      {"refused pairing",
       [&] { relay->script("files/pair", {ScriptedReply::failure()}); },
       {platform::ChooserOutcome::chosen, shared},
       std::string(kFolderPairingRefused),
       1},
      {"no Secret Service",
       [&] {
         relay->script("files/pair", {ScriptedReply::json(pair_reply(kWorker))});
         credentials->fail(platform::fake::FakeCredentialStore::Operation::write);
       },
       {platform::ChooserOutcome::chosen, shared},
       std::string(kFolderAccessNotSaved),
       1,
       1},
  };
  std::size_t pair_posts = 0;
  for (const auto& c : cases) {
    c.arrange();
    const auto events_before = folder_events().size();
    add();
    answer_picker(c.answer);
    settle();
    EXPECT_EQ(error(), c.error) << c.why;
    pair_posts += c.pair_posts;
    EXPECT_EQ(relay->posts("files/pair").size(), pair_posts) << c.why;
    EXPECT_EQ(shared_count(), c.in_memory) << c.why;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.why;
    EXPECT_EQ(folder_events().size(), events_before + 2) << c.why << ": published at the start and the end";
  }
  EXPECT_FALSE(credentials->stored(folder_token_target(kOrigin)));
  EXPECT_FALSE(folders->record.lock().value()->poll_stop) << "no loop for a pairing that was not saved";
  EXPECT_TRUE(relay->posts("files/poll").empty());
}

TEST_F(ShareFolderTest, ASecondAddWhilePickingDoesNothingAndAFlowOutlivingAResetLeavesTheNextStoreAlone) {
  add();
  ASSERT_NO_FATAL_FAILURE(wait_for_picker());
  // The second flow runs on its own thread, so its return shows it has ended.
  std::stop_source second_stop;
  auto second = std::async(std::launch::async, [&] {
    return service.share_local_folder(std::string(kWorker), kCode, second_stop.get_token());
  });
  const bool ended = velkor_test::eventually([&] {
    app->run_pending();
    return second.wait_for(0s) == std::future_status::ready;
  });
  if (!ended) {
    second_stop.request_stop();  // so that a flow waiting on a picker lets the test end
  }
  ASSERT_TRUE(ended) << "the second add waited";
  EXPECT_TRUE(second.get().has_value());
  app->run_pending();
  EXPECT_EQ(folder_events().size(), 1U) << "the second add ended at once";

  // Another console opens while the picker is open, and its own flow is picking.
  reset_local_folders(*folders);
  const auto generation = folders->record.lock().value()->generation;
  install_local_folders(*folders, generation, std::string(kOrigin), file, std::nullopt);
  folders->record.lock().value()->picking = true;
  pick(shared);
  ASSERT_TRUE(velkor_test::eventually([&] {
    app->run_pending();
    return folder_events().size() >= 2;
  }));
  ASSERT_EQ(folder_events().size(), 2U);
  EXPECT_TRUE(folders->record.lock().value()->picking) << "the new console's flow keeps its picker";
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(shared_count(), 0U);
  EXPECT_TRUE(relay->posts("files/pair").empty());
}

TEST_F(ShareFolderTest, AFlowThatOutlivedItsConsoleAsksTheNextConsoleToTryAgain) {
  add();
  ASSERT_NO_FATAL_FAILURE(wait_for_picker());

  // Another console opens while the picker is open; nothing is picking there.
  reset_local_folders(*folders);
  const auto generation = folders->record.lock().value()->generation;
  install_local_folders(*folders, generation, std::string(kOrigin), file, std::nullopt);
  pick(shared);
  settle();
  EXPECT_EQ(error(), std::string(kConnectionChangedTryAgain));
  const auto script = folder_events().back();
  const auto from = script.find("detail:") + 7;
  const auto detail = support::json::parse(script.substr(from, script.rfind("}))") - from));
  ASSERT_TRUE(detail.has_value()) << script;
  EXPECT_EQ((*detail)["error"], kConnectionChangedTryAgain);
  EXPECT_EQ((*detail)["picking"], false);
  EXPECT_EQ(shared_count(), 0U);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(relay->posts("files/pair").empty());
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
