#include "ovro_driver_core/resource_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pipeline_doubles.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;

std::string refusal_text(const std::expected<std::string, ToolCallOutcome>& result) {
  if (result) {
    return "ok:" + *result;
  }
  EXPECT_EQ(refusal_code(result.error()), "protected_resource_scope_invalid");
  return first_text(result.error());
}

class PathRules : public ::testing::Test {
 protected:
  PathRules() : home_("HOME", tree_.path().string()) {
    fs::create_directories(tree_ / "rec");
    tree_.write("file.txt", "x");
    fs::create_symlink(tree_ / "nowhere", tree_ / "dangling");
    fs::create_symlink(tree_ / "rec", tree_ / "rec-link");
    real_ = fs::canonical(tree_.path()).string();
  }
  velkor_test::TempDir tree_{"scope"};
  velkor_test::ScopedEnv home_;
  std::string real_;
};

TEST_F(PathRules, OutputPathsBecomeTheCanonicalAncestorWithTheMissingComponents) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string root = tree_.path().string();
  const Case cases[] = {
      {"~/rec/new", "ok:" + real_ + "/rec/new"},
      {"~/rec/new/deeper/shot.png", "ok:" + real_ + "/rec/new/deeper/shot.png"},
      {"~/rec", "ok:" + real_ + "/rec"},
      {root + "/rec-link/new", "ok:" + real_ + "/rec/new"},
      {root + "/dangling/new", "the output path contains a broken symbolic link"},
      {root + "/dangling", "the output path contains a broken symbolic link"},
      {root + "/file.txt/new", "an ancestor of the output path is not a directory"},
      {"~/rec/new/", "ok:" + real_ + "/rec/new"},
      {root + "/missing//", "ok:" + real_ + "/missing"},
      {root + "/missing/..", "the output path has no existing ancestor"},
      {root + "/missing/.", "the output path contains an unsafe component"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_text(core::resolve_exact_output_path(c.input)), c.expected) << c.input;
  }
}

TEST_F(PathRules, ExpansionNeedsHomeAndTakesOtherTildesLiterally) {
  EXPECT_EQ(refusal_text(core::expand_exact_path("~")), "ok:" + tree_.path().string());
  EXPECT_EQ(refusal_text(core::expand_exact_path("/a/~b")), "ok:/a/~b");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(refusal_text(core::expand_exact_path("~user/x")),
            "ok:" + cwd + (cwd == "/" ? "" : "/") + "~user/x");
  velkor_test::ScopedEnv no_home;
  no_home.unset("HOME");
  EXPECT_EQ(refusal_text(core::expand_exact_path("~/x")), "the home directory is unavailable");
  velkor_test::ScopedEnv empty_home("HOME", "");
  EXPECT_EQ(refusal_text(core::expand_exact_path("~/x")), "the home directory is unavailable");
  EXPECT_EQ(refusal_text(core::resolve_exact_output_path("~/x")), "the home directory is unavailable");
}

TEST_F(PathRules, PathsHoldingNulAreRefusedByEveryResolver) {
  using namespace std::string_literals;
  const std::string root = tree_.path().string();
  EXPECT_EQ(refusal_text(core::resolve_exact_output_path(root + "/file.txt\0.png"s)),
            "the output path could not be inspected safely");
  EXPECT_EQ(refusal_text(core::resolve_exact_output_path("~/newdir\0x/shot.png"s)),
            "the output path could not be inspected safely");
  EXPECT_EQ(refusal_text(core::resolve_exact_directory(root + "/rec\0/x"s)),
            "the exact path could not be inspected safely");
  EXPECT_EQ(refusal_text(core::resolve_exact_clipboard_file(root + "/file.txt\0"s)),
            "the exact path could not be inspected safely");
  auto upload = core::exact_upload_files(Json{{"files", Json::array({root + "/file.txt\0.png"s})}});
  ASSERT_FALSE(upload);
  EXPECT_EQ(first_text(upload.error()), "the exact path could not be inspected safely");
}

TEST_F(PathRules, DirectoriesClipboardFilesAndUploadsMustBeNamedDirectly) {
  const std::string root = tree_.path().string();
  EXPECT_EQ(refusal_text(core::resolve_exact_directory("~/rec")), "ok:" + real_ + "/rec");
  EXPECT_EQ(refusal_text(core::resolve_exact_directory(root + "/rec-link")),
            "the exact path must name a directory directly, not a link or file");
  EXPECT_EQ(refusal_text(core::resolve_exact_directory(root + "/absent")),
            "the exact directory does not exist");
  EXPECT_EQ(refusal_text(core::resolve_exact_clipboard_file(root + "/file.txt")),
            "ok:" + real_ + "/file.txt");
  EXPECT_EQ(refusal_text(core::resolve_exact_clipboard_file("~/file.txt")),
            "clipboard file paths must be absolute");
  EXPECT_EQ(refusal_text(core::resolve_exact_clipboard_file(root + "/dangling")),
            "clipboard paths must name regular files directly, not links or directories");
  EXPECT_EQ(refusal_text(core::resolve_exact_clipboard_file(root + "/absent")),
            "the exact clipboard path does not exist");
}

TEST_F(PathRules, UploadListsHoldOneToThirtyTwoExistingFiles) {
  Json files = Json::array();
  for (int i = 0; i < 33; ++i) {
    files.push_back(tree_.write("up/" + std::to_string(i), "x").string());
  }
  auto refused = core::exact_upload_files(Json{{"files", files}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(first_text(refused.error()), "files must contain between 1 and 32 paths");
  EXPECT_FALSE(core::exact_upload_files(Json{{"files", Json::array()}}));
  files.erase(files.size() - 1);
  auto accepted = core::exact_upload_files(Json{{"files", files}});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->size(), 32U);
  EXPECT_EQ(accepted->front(), real_ + "/up/0");
  auto relative = core::exact_upload_files(Json{{"files", Json::array({"up/0"})}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(first_text(relative.error()), "every upload path must be absolute");
  auto number = core::exact_upload_files(Json{{"files", Json::array({files[0], 7})}});
  ASSERT_FALSE(number);
  EXPECT_EQ(first_text(number.error()), "every upload path must be a string");
}

TEST_F(PathRules, NonUtf8PathsAreRefused) {
  const std::string bad = tree_.path().string() + "/bad\xff";
  fs::create_directory(bad);
  EXPECT_EQ(refusal_text(core::resolve_exact_output_path(bad + "/new")), "the exact path is not valid UTF-8");
  EXPECT_EQ(refusal_text(core::resolve_exact_directory(bad)), "the exact path is not valid UTF-8");
}

TEST_F(PathRules, FileScopesRewriteArgumentsOnlyOnceAcceptedAndPromptWithTheExactScope) {
  PipelineFixture fixture;
  auto recording = fixture.add("start_recording");
  auto outcome = fixture.call("start_recording", Json{{"output_dir", "~/rec/new"}});
  ASSERT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(recording->last_call()["output_dir"], real_ + "/rec/new");
  EXPECT_EQ(fixture.provider->asked, 0) << "standard mode admits file transfers by profile";

  // Unrestricted without a manifest: nothing is derived, the path reaches the tool as given.
  PipelineFixture open(core::SessionPermissionMode::unrestricted);
  auto open_recording = open.add("start_recording");
  ASSERT_FALSE(open.call("start_recording", Json{{"output_dir", "~/rec/new"}}).is_error);
  EXPECT_EQ(open_recording->last_call()["output_dir"], "~/rec/new");

  auto dangling =
      fixture.call("start_recording", Json{{"output_dir", tree_.path().string() + "/dangling/x"}});
  EXPECT_EQ(refusal_code(dangling), "protected_resource_scope_invalid");
  EXPECT_EQ(first_text(dangling), "the output path contains a broken symbolic link");
  EXPECT_EQ(recording->calls.size(), 1U);

  Json args{{"confirm", "true"}};
  Json before = args;
  EXPECT_EQ(first_text(*core::resolve_file_resource_scope(std::nullopt, "install_ffmpeg", fixture.driver,
                                                          args, *fixture.bound->context, {})),
            "the file-transfer operation has no reviewed exact scope");
  EXPECT_EQ(args, before);
}

// The refusal comes before the path's admission: the tool never runs, nobody is asked and a bound
// manifest is never asked about the path.
TEST_F(PathRules, AnOutputPathHoldingNulReachesNoToolAndNoConsent) {
  using namespace std::string_literals;
  const Json arguments{{"output_dir", tree_.path().string() + "/rec/report.txt\0.png"s}};
  auto manifest = std::make_shared<FakeManifest>();
  for (auto mode : {core::SessionPermissionMode::standard, core::SessionPermissionMode::bounded}) {
    PipelineFixture fixture(mode, manifest);
    auto recording = fixture.add("start_recording");
    auto outcome = fixture.call("start_recording", arguments);
    EXPECT_EQ(refusal_code(outcome), "protected_resource_scope_invalid");
    EXPECT_EQ(first_text(outcome), "the output path could not be inspected safely");
    EXPECT_TRUE(recording->calls.empty());
    EXPECT_EQ(fixture.provider->asked, 0);
  }
  std::scoped_lock lock(manifest->mutex);
  EXPECT_EQ(std::ranges::count(manifest->admitted_classes, "file_transfer_and_output"), 0);
}

TEST_F(PathRules, UploadsReachTheToolCanonical) {
  PipelineFixture fixture;
  auto upload = fixture.add("browser_set_input_files");
  Json files = Json::array();
  for (int i = 0; i < 32; ++i) {
    files.push_back(tree_.write("up/" + std::to_string(i), "x").string());
  }
  auto outcome = fixture.call("browser_set_input_files", Json{{"files", files}, {"target_id", "t"}});
  ASSERT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(upload->last_call()["files"].size(), 32U);
  EXPECT_EQ(upload->last_call()["files"][31], real_ + "/up/31");
  files.push_back(files[0]);
  EXPECT_EQ(first_text(fixture.call("browser_set_input_files", Json{{"files", files}})),
            "files must contain between 1 and 32 paths");
}

TEST(ComputerHistoryScope, StandardModeAsksWithTheExactPrompt) {
  PipelineFixture fixture;
  fixture.add("history_status");
  ASSERT_FALSE(fixture.call("history_status", Json::object()).is_error);
  ASSERT_EQ(fixture.provider->summaries.size(), 1U);
  EXPECT_EQ(fixture.provider->summaries[0],
            "Allow Ovro to inspect Computer History status using history_status");
  ASSERT_FALSE(fixture.call("history_status", Json::object()).is_error);
  EXPECT_EQ(fixture.provider->asked, 1) << "the grant is reused";
  fixture.provider->decision = core::ConfirmationDecision::decline;
  fixture.add("history_query");
  auto declined = fixture.call("history_query", Json::object());
  EXPECT_EQ(refusal_code(declined), "authorization_declined") << first_text(declined);
}

TEST(LaunchKey, SessionOrTheRuntimesAnonymousKey) {
  EXPECT_EQ(core::launch_key(std::string("s"), "p:"), "s");
  EXPECT_EQ(core::launch_key(std::nullopt, "p:"), std::string("p:\0anonymous-launch", 19));
}

}  // namespace
