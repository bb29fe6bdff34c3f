// Folder sharing as the app wires it (the desktop bridge's relay client lent to folder sharing) against
// the company server played on loopback, reached over https on port 443 of the company's host and
// trusting the system's certificate store (a test authority bound over it in a private namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop/company_relay.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "local_folders/folder_token.hpp"
#include "local_folders/local_folder_service.hpp"
#include "local_folders/saved_file.hpp"
#include "local_folders/store.hpp"
#include "loopback_company.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "support/json.hpp"

namespace velkor_tarvo {
namespace {

using namespace std::chrono_literals;
using support::json::Value;

constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
constexpr auto kBound = velkor_test::kPatience;

class FolderSharingLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_)) {
      return;
    }

    auto built = backend_.build({});
    ASSERT_TRUE(built.has_value());
    app_ = std::dynamic_pointer_cast<platform::fake::FakeApp>(*built);
    ASSERT_TRUE(app_->create_window({.label = "notch"}).has_value());
    runtime_ = std::make_shared<support::runtime::Runtime>();
    service_ = std::make_shared<local_folders::LocalFolderService>(local_folders::LocalFolderSharingOptions{
        .folders = folders_,
        .runtime = runtime_,
        .windows = [app = app_](std::string_view label) { return app->window(label); },
        .credentials = credentials_,
        .data_folder = [data = base_ /
                               "data"] { return std::expected<std::filesystem::path, std::string>(data); },
        .relay = desktop::make_company_relay(),
        .native = std::make_shared<native::NativeSide>([app = app_] { return app.get(); }),
    });

    scratch_.write("root/notes.txt", "hola\n");
    scratch_.write("root/docs/Informe.TXT", "informe");
    scratch_.write("root-x/secret.txt", "secret");
    std::filesystem::create_directory_symlink(base_ / "root-x", shared_ / "sibling");
  }

  void TearDown() override {
    if (runtime_) {
      local_folders::reset_local_folders(*folders_);
      runtime_->shutdown();
    }
    if (server_) {
      server_->stop();
    }
  }

  // Plays the main thread until `done`, at most kBound.
  bool drive(const std::function<bool()>& done) {
    velkor_test::Deadline until(kBound);
    while (!until.passed()) {
      app_->run_pending();
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  Value outcome(std::size_t index) {
    const auto completions = server_->folder_completions();
    EXPECT_GT(completions.size(), index);
    if (completions.size() <= index) {
      return Value();
    }
    EXPECT_TRUE(completions[index].success);
    return support::json::parse(completions[index].raw_json).value_or(Value());
  }

  velkor_test::TempDir scratch_{"folders-loopback"};
  std::filesystem::path base_ = std::filesystem::canonical(scratch_.path());
  std::filesystem::path shared_ = base_ / "root";
  velkor_test::LoopbackCompany server_;
  platform::fake::FakeBackend backend_;
  std::shared_ptr<platform::fake::FakeApp> app_;
  std::shared_ptr<support::runtime::Runtime> runtime_;
  std::shared_ptr<local_folders::LocalFolders> folders_ = std::make_shared<local_folders::LocalFolders>();
  std::shared_ptr<platform::fake::FakeCredentialStore> credentials_ =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<local_folders::LocalFolderService> service_;
};

TEST_F(FolderSharingLoopback, ShareAFolderThenAnswerListReadAndSearchInsideItAndRefuseWhatLeadsOut) {
  const fake_company::FolderRelayScenario company;
  service_->load_local_folders("https://localhost/console");
  ASSERT_TRUE(drive([&] { return folders_->record.lock().value()->console_origin.has_value(); }));

  const auto add = "https://localhost/__velkor-window__/folders-add/" + std::string(kNonce) + "/" +
                   company.worker_id + "/" + std::string(48, 'P');
  ASSERT_TRUE(service_->match_folders_window_url(add, "https://localhost", kNonce));
  ASSERT_TRUE(drive([&] { return app_->chooser("notch").has_value(); }));
  ASSERT_TRUE(app_->answer_chooser("notch", {platform::ChooserOutcome::chosen, shared_}));
  ASSERT_TRUE(drive([&] { return !server_->requests_to("/hosted/desktop/files/poll").empty(); }));
  EXPECT_EQ(folders_->record.lock().value()->error, std::nullopt);

  // Pairing: the code and no bearer; then the file without its token, the token in the credential store.
  const auto pair = server_->requests_to("/hosted/desktop/files/pair").at(0);
  EXPECT_EQ(pair.body, R"({"pairing_code":")" + std::string(48, 'P') + "\"}");
  EXPECT_FALSE(pair.header("Authorization"));
  EXPECT_EQ(pair.header("Origin"), "https://localhost");
  const auto saved = local_folders::read_saved_file(base_ / "data" / "local-folders.json");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->device_token.empty());
  EXPECT_EQ(credentials_->stored(local_folders::folder_token_target("https://localhost")),
            company.device_token);
  ASSERT_EQ(saved->folders.size(), 1U);
  const auto id = saved->folders[0].id;

  // The poll names the folder by id and name, never by path, and carries the device token.
  const auto poll = server_->requests_to("/hosted/desktop/files/poll").at(0);
  EXPECT_EQ(poll.body,
            R"({"folders":[{"id":")" + id + R"(","name":"root"}],"platform":"linux","wait_ms":20000})");
  EXPECT_EQ(poll.header("Authorization"), "Bearer " + company.device_token);

  auto arguments = [&](Value extra) {
    extra["folder_id"] = id;
    return support::json::write_compact(extra);
  };
  server_->offer_folder_request({"rq-1", "list", arguments({{"path", ""}})});
  server_->offer_folder_request({"rq-2", "read", arguments({{"path", "notes.txt"}})});
  server_->offer_folder_request({"rq-3", "search", arguments({{"path", ""}, {"pattern", "*.txt"}})});
  server_->offer_folder_request({"rq-4", "list", arguments({{"path", "../root-x"}})});
  server_->offer_folder_request({"rq-5", "read", arguments({{"path", "sibling/secret.txt"}})});
  server_->offer_folder_request(
      {"rq-6", "list", R"({"folder_id":"lf-ffffffffffffffffffffffffffffffff","path":""})"});
  ASSERT_TRUE(server_->wait_for_folder_completions(6, velkor_test::scaled(kBound)));

  const auto completions = server_->folder_completions();
  for (std::size_t i = 0; i < completions.size(); ++i) {
    EXPECT_EQ(completions[i].request_id, "rq-" + std::to_string(i + 1));
  }
  const auto listed = outcome(0)["ok"];
  ASSERT_TRUE(listed.is_object()) << outcome(0);
  std::vector<std::string> names;
  for (const auto& entry : listed["entries"]) {
    names.push_back(entry["name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "notes.txt", "sibling"}));
  EXPECT_EQ(
      completions[1].raw_json,
      R"({"ok":{"data":"hola\n","encoding":"utf-8","eof":true,"length":5,"offset":0,"path":"notes.txt","size":5}})");
  std::vector<std::string> found;
  const auto searched = outcome(2);
  for (const auto& match : searched["ok"]["matches"]) {
    found.push_back(match["path"].get<std::string>());
  }
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::string>{"docs/Informe.TXT", "notes.txt"})) << "the link is not entered";
  EXPECT_EQ(outcome(3)["error"], "invalid_path");
  EXPECT_EQ(outcome(4)["error"], "path_outside_folder");
  EXPECT_EQ(outcome(5)["error"], "folder_not_shared");
  for (const auto& request : server_->requests_to("/hosted/desktop/files/completed")) {
    EXPECT_EQ(request.header("Authorization"), "Bearer " + company.device_token);
  }
  EXPECT_TRUE(folders_->record.lock().value()->online);
}

}  // namespace
}  // namespace velkor_tarvo
