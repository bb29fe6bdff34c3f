#include "child_faults.hpp"
#include "local_folders/local_folder_service.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "case_name.hpp"
#include "eventually.hpp"
#include "local_folders/texts.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "refuse_new_threads.hpp"
#include "saved_pairing.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using testing::save_pairing;

constexpr std::string_view kWorker = "wk-0123456789abcdef0123456789abcdef";
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
const std::string kId = "lf-00000000000000000000000000000001";

class LocalFolderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = backend.build({});
    ASSERT_TRUE(built.has_value());
    app = std::dynamic_pointer_cast<platform::fake::FakeApp>(*built);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->create_window({.label = "notch"}).has_value());
    std::filesystem::create_directories(dir / "Informes");
    const Saved saved{"https://acme.example",         "co-1",
                      std::string(kWorker),           "dx-1",
                      support::SecretString("token"), {{kId, "Informes", (dir / "Informes").string()}}};
    ASSERT_TRUE(save_pairing(dir / "data" / "local-folders.json", saved, *credentials).has_value());
  }

  std::vector<std::string> notch_scripts() {
    std::vector<std::string> out;
    for (const auto& evaluation : app->evaluations_in("notch")) {
      if (evaluation.script.find("velkor-local-folders") != std::string::npos) {
        out.push_back(evaluation.script);
      }
    }
    return out;
  }

  velkor_test::TempDir dir{"lf-service"};
  platform::fake::FakeBackend backend;
  std::shared_ptr<platform::fake::FakeApp> app;
  std::shared_ptr<platform::fake::FakeCredentialStore> credentials =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<LocalFolders> folders = std::make_shared<LocalFolders>();
  std::shared_ptr<support::runtime::Runtime> runtime = std::make_shared<support::runtime::Runtime>();
  LocalFolderService service{
      {folders, runtime, [this](std::string_view label) { return app->window(label); }, credentials,
       [this] { return std::expected<std::filesystem::path, std::string>(dir / "data"); }}};
};

TEST_F(LocalFolderServiceTest, LoadsTheConsolePairingAndPublishesOnAStatusAddress) {
  service.load_local_folders("https://acme.example:443/console/home");
  ASSERT_TRUE(velkor_test::eventually([&] { return folders->record.lock().value()->saved.has_value(); }));
  const auto base = "https://acme.example/__velkor-window__/folders-";
  EXPECT_TRUE(service.match_folders_window_url(
      base + std::string("status/") + std::string(kNonce) + "/" + std::string(kWorker),
      "https://acme.example/console", kNonce));
  ASSERT_TRUE(velkor_test::eventually([&] { return !notch_scripts().empty(); }));
  ASSERT_EQ(notch_scripts().size(), 1U);
  EXPECT_NE(
      notch_scripts()[0].find(R"("folders":[{"id":")" + kId + R"(","name":"Informes","state":"ready"}])"),
      std::string::npos);

  // A removal saves and publishes again.
  EXPECT_TRUE(service.match_folders_window_url(
      base + std::string("remove/") + std::string(kNonce) + "/" + std::string(kWorker) + "/" + kId,
      "https://acme.example/console", kNonce));
  ASSERT_TRUE(velkor_test::eventually([&] { return notch_scripts().size() == 2; }));
  ASSERT_EQ(notch_scripts().size(), 2U);
  EXPECT_NE(notch_scripts()[1].find(R"("folders":[])"), std::string::npos);
  EXPECT_TRUE(read_saved_file(dir / "data" / "local-folders.json")->folders.empty());

  EXPECT_FALSE(
      service.match_folders_window_url("https://acme.example/other", "https://acme.example/", kNonce));
}

TEST_F(LocalFolderServiceTest, AnotherOriginLoadsNothing) {
  service.load_local_folders("https://acme.example:8443/");
  ASSERT_TRUE(
      velkor_test::eventually([&] { return folders->record.lock().value()->console_origin.has_value(); }));
  auto record = folders->record.lock();
  EXPECT_EQ((*record)->console_origin, "https://acme.example:8443");
  EXPECT_FALSE((*record)->saved.has_value());
}

// The console's load and the page's folder addresses when no thread can be made for their work: it runs
// where it was asked for, and the page hears the folders' state all the same.
enum class FolderWork { load, status, remove, add };

struct NoThreadRow {
  std::string name;
  FolderWork work;
};

void PrintTo(const NoThreadRow& row, std::ostream* os) {
  *os << row.name;
}

class NoThreadForFolderWork : public LocalFolderServiceTest,
                              public ::testing::WithParamInterface<NoThreadRow> {};

TEST_P(NoThreadForFolderWork, TheWorkRunsWhereItWasAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    const std::string base = "https://acme.example/__velkor-window__/folders-";
    if (row.work != FolderWork::load) {
      service.load_local_folders("https://acme.example/console");
      if (!velkor_test::eventually([&] { return folders->record.lock().value()->saved.has_value(); })) {
        fault("the folders did not load");
      }
    }
    // The runtime's threads have not been made, or have left: a new runtime has none.
    LocalFolderService without_threads{
        {folders, std::make_shared<support::runtime::Runtime>(),
         [this](std::string_view label) { return app->window(label); }, credentials,
         [this] { return std::expected<std::filesystem::path, std::string>(dir / "data"); }}};
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
    }
    switch (row.work) {
      case FolderWork::load:
        without_threads.load_local_folders("https://acme.example/console");
        if (!folders->record.lock().value()->saved.has_value()) {
          fault("the console's folders were not loaded");
        }
        break;
      case FolderWork::status:
        (void)without_threads.match_folders_window_url(
            base + "status/" + std::string(kNonce) + "/" + std::string(kWorker),
            "https://acme.example/console", kNonce);
        if (notch_scripts().empty()) {
          fault("the page was not told the folders");
        }
        break;
      case FolderWork::add:
        (void)without_threads.match_folders_window_url(
            base + "add/" + std::string(kNonce) + "/" + std::string(kWorker) + "/" + std::string(40, 'C'),
            "https://acme.example/console", kNonce);
        if (notch_scripts().empty() ||
            notch_scripts().back().find(std::string(kFolderPickerFailed)) == std::string::npos) {
          fault("the page was not told the folder could not be picked");
        }
        break;
      case FolderWork::remove:
        (void)without_threads.match_folders_window_url(
            base + "remove/" + std::string(kNonce) + "/" + std::string(kWorker) + "/" + kId,
            "https://acme.example/console", kNonce);
        if (!read_saved_file(dir / "data" / "local-folders.json")->folders.empty()) {
          fault("the folder is still shared");
        }
        if (notch_scripts().empty() || notch_scripts().back().find(R"("folders":[])") == std::string::npos) {
          fault("the page was not told of the removal");
        }
        break;
    }
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NoThreadForFolderWork,
                         ::testing::Values(NoThreadRow{"load of the console's folders", FolderWork::load},
                                           NoThreadRow{"status address", FolderWork::status},
                                           NoThreadRow{"remove address", FolderWork::remove},
                                           NoThreadRow{"add address", FolderWork::add}),
                         velkor_test::case_name(&NoThreadRow::name));

}  // namespace
}  // namespace velkor_tarvo::local_folders
