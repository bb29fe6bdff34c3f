#include "local_folders/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "local_folders/folder_event.hpp"
#include "local_folders/texts.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

constexpr std::string_view kWorker = "wk-0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
const std::string kId1 = "lf-00000000000000000000000000000001";
const std::string kId2 = "lf-00000000000000000000000000000002";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Informes");
    install(dir / "data" / "local-folders.json");
  }

  void install(std::filesystem::path file) {
    Saved saved{"https://acme.example",
                "co-1",
                std::string(kWorker),
                "dx-1",
                support::SecretString("token"),
                {{kId1, "Informes", (dir / "Informes").string()},
                 {kId2, "Gone", (dir / "gone").string()},
                 {kId1, "Informes again", (dir / "Informes").string()}}};
    install_local_folders(folders, 0, "https://acme.example", std::move(file), std::move(saved));
  }

  FoldersRecord copy() {
    auto record = folders.record.lock();
    FoldersRecord out;
    out.generation = (*record)->generation;
    out.error = (*record)->error;
    out.online = (*record)->online;
    out.enabled = (*record)->enabled;
    if ((*record)->saved) {
      out.saved = (*record)->saved->clone();
    }
    return out;
  }

  velkor_test::TempDir dir{"lf-state"};
  LocalFolders folders;
  support::runtime::Runtime runtime;  // the folders' probes
};

TEST_F(StoreTest, ResetStopsTheLoopAndMakesOldWorkStale) {
  auto stop = std::make_shared<LoopStop>();
  folders.record.lock().value()->poll_stop = stop;
  const auto generation = copy().generation;
  EXPECT_TRUE(is_sharing_current(folders, generation, stop->flag));

  reset_local_folders(folders);
  EXPECT_TRUE(stop->flag.load());
  EXPECT_TRUE(stop->source.stop_requested());
  EXPECT_EQ(copy().generation, generation + 1);
  EXPECT_FALSE(copy().saved.has_value());
  EXPECT_FALSE(is_sharing_current(folders, generation, std::atomic<bool>{false}));
  EXPECT_FALSE(set_files_poll_status(folders, generation, true, true));
  EXPECT_FALSE(copy().online);
  EXPECT_TRUE(is_sharing_current(folders, generation + 1, std::atomic<bool>{false}));
  EXPECT_FALSE(is_sharing_current(folders, generation + 1, std::atomic<bool>{true}));
}

TEST_F(StoreTest, PollStatusTellsWhetherAnythingChanged) {
  const auto generation = copy().generation;
  EXPECT_FALSE(set_files_poll_status(folders, generation, false, std::nullopt));
  EXPECT_TRUE(set_files_poll_status(folders, generation, false, true));
  EXPECT_FALSE(set_files_poll_status(folders, generation, false, true));
  EXPECT_FALSE(set_files_poll_status(folders, generation, false, std::nullopt));
  EXPECT_EQ(copy().enabled, true);
  EXPECT_TRUE(set_files_poll_status(folders, generation, true, std::nullopt));
}

TEST_F(StoreTest, RemovalSavesOnlyWhenSomethingWasRemoved) {
  const auto file = dir / "data" / "local-folders.json";
  remove_local_folder(folders, "wk-ffffffffffffffffffffffffffffffff", kId1);
  remove_local_folder(folders, kWorker, "lf-0000000000000000000000000000000f");
  EXPECT_EQ(copy().saved->folders.size(), 3U);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Both grants of one id go; the file keeps no token.
  remove_local_folder(folders, kWorker, kId1);
  ASSERT_EQ(copy().saved->folders.size(), 1U);
  EXPECT_EQ(copy().saved->folders[0].id, kId2);
  EXPECT_FALSE(copy().error.has_value());
  const auto on_disk = read_saved_file(file);
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->folders, copy().saved->folders);
  EXPECT_TRUE(on_disk->device_token.empty());
  EXPECT_EQ(copy().saved->device_token.reveal(), "token");
}

TEST_F(StoreTest, FailedRemovalSaveIsShownAndTheRemovalKept) {
  dir.write("blocker", "a file where the data folder should be");
  install(dir / "blocker" / "local-folders.json");
  remove_local_folder(folders, kWorker, kId2);
  EXPECT_EQ(copy().saved->folders.size(), 2U);
  EXPECT_EQ(copy().error, std::string(kFolderAccessNotSaved));
}

TEST_F(StoreTest, PollListsIdsAndNamesNeverPaths) {
  EXPECT_EQ(support::json::write_compact(shared_folders_for_poll(folders)),
            R"([{"id":")" + kId1 + R"(","name":"Informes"},{"id":")" + kId2 + R"(","name":"Gone"},{"id":")" +
                kId1 + R"(","name":"Informes again"}])");
  reset_local_folders(folders);
  EXPECT_EQ(shared_folders_for_poll(folders), support::json::Value::array());
}

TEST_F(StoreTest, EventDetailShowsEachFolderState) {
  dir.write("gone", "now a file");
  {
    auto record = folders.record.lock().value();
    record->picking = true;
    record->error = "Algo falló.";
  }
  const auto detail = folder_event_detail(folders, runtime);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(folder_event_script(*detail),
            "window.dispatchEvent(new CustomEvent('velkor-local-folders',{detail:"
            R"({"enabled":null,"error":"Algo fall\u00f3.","folders":[)"
            R"({"id":")" +
                kId1 +
                R"(","name":"Informes","state":"ready"},)"
                R"({"id":")" +
                kId2 +
                R"(","name":"Gone","state":"missing"},)"
                R"({"id":")" +
                kId1 +
                R"(","name":"Informes again","state":"ready"}],)"
                R"("online":false,"picking":true,"platform":"linux","worker":")" +
                std::string(kWorker) + R"("}}));)");
}

TEST_F(StoreTest, ResetStorePublishesTheEmptyState) {
  reset_local_folders(folders);
  const auto detail = folder_event_detail(folders, runtime);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(
      support::json::write_compact(*detail),
      R"({"enabled":null,"error":null,"folders":[],"online":false,"picking":false,"platform":"linux","worker":""})");
}

TEST(ProbeFolderState, PermissionIsToldApart) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every folder";
  }
  velkor_test::TempDir dir{"lf-probe"};
  std::filesystem::create_directories(dir / "closed");
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
  EXPECT_EQ(probe_folder_state((dir / "closed").string()), "permission");
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all);
  EXPECT_EQ(probe_folder_state(""), "missing");
}

TEST(FolderNavigation, ReadsOnlyWellFormedAddressesOfTheConsole) {
  const std::string console = "https://acme.example/console";
  const std::string base = "https://acme.example/__velkor-window__/folders-";
  const std::string worker(kWorker);
  const std::string nonce(kNonce);
  const std::string code(32, 'A');
  enum Kind { none, ignored, status, add, remove };
  const struct {
    std::string target;
    Kind kind;
  } cases[] = {
      {base + "status/" + nonce + "/" + worker, status},
      {base + "add/" + nonce + "/" + worker + "/" + code, add},
      {base + "add/" + nonce + "/" + worker + "/" + std::string(128, '_'), add},
      {base + "remove/" + nonce + "/" + worker + "/" + kId1, remove},
      {base + "status/" + nonce + "/" + worker + "/", ignored},
      {base + "status/" + nonce + "/" + worker + "?", ignored},
      {base + "status/" + nonce + "/" + worker + "#x", ignored},
      {"https://user@acme.example/__velkor-window__/folders-status/" + nonce + "/" + worker, ignored},
      {"http://acme.example/__velkor-window__/folders-status/" + nonce + "/" + worker, ignored},
      {"https://other.example/__velkor-window__/folders-status/" + nonce + "/" + worker, ignored},
      {base + "status/00112233445566778899AABBCCDDEEFF/" + worker, ignored},
      {base + "status/" + nonce + "/wk-0123456789ABCDEF0123456789abcdef", ignored},
      {base + "add/" + nonce + "/" + worker + "/" + std::string(31, 'a'), ignored},
      {base + "add/" + nonce + "/" + worker + "/" + std::string(129, 'a'), ignored},
      {base + "add/" + nonce + "/" + worker + "/" + std::string(40, 'a') + ".", ignored},
      {base + "add/" + nonce + "/" + worker, ignored},
      {base + "remove/" + nonce + "/" + worker + "/lf-1", ignored},
      {base + "rename/" + nonce + "/" + worker + "/" + kId1, ignored},
      {"https://acme.example/__velkor-window__/folder-status/" + nonce + "/" + worker, none},
      {"https://acme.example/__velkor-window__/desktop-status", none},
  };
  for (const auto& c : cases) {
    const auto read = read_folder_navigation(c.target, console, nonce);
    const Kind kind = !read ? none : static_cast<Kind>(read->index() + 1);
    EXPECT_EQ(kind, c.kind) << c.target;
  }
  const auto add_read =
      read_folder_navigation(base + "add/" + nonce + "/" + worker + "/" + code, console, nonce);
  ASSERT_TRUE(add_read && std::holds_alternative<FolderAdd>(*add_read));
  EXPECT_EQ(std::get<FolderAdd>(*add_read).worker, worker);
  EXPECT_EQ(std::get<FolderAdd>(*add_read).code, code);
  // A held nonce that is not 32 lowercase hex digits matches nothing.
  EXPECT_TRUE(std::holds_alternative<FolderIgnored>(
      *read_folder_navigation(base + "status/x/" + worker, console, "x")));
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
