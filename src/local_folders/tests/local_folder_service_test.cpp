#include "local_folders/local_folder_service.hpp"

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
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

}  // namespace
}  // namespace velkor_tarvo::local_folders
