#include "local_folders/safe_path.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "shared_folder_fixture.hpp"

namespace velkor_tarvo::local_folders {
namespace {

TEST(SplitRelativePath, KeepsPlainNamesAndRefusesEverythingElse) {
  static const std::string longest(4096, 'a');
  using Names = std::vector<std::string_view>;
  const struct {
    std::string text;
    std::optional<Names> names;
  } cases[] = {
      {"", Names{}},
      {".", Names{}},
      {"././/.", Names{}},
      {"./docs//a/", Names{"docs", "a"}},
      {"...", Names{"..."}},
      {"docs/ab:c", Names{"docs", "ab:c"}},
      {"docs/1:x", Names{"docs", "1:x"}},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"/abs", std::nullopt},
      {"a\\b", std::nullopt},
      {"c:x", std::nullopt},
      {"1:x", std::nullopt},
      {"docs/c:", std::nullopt},
      {"docs/c:x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {longest, Names{longest}},
      {std::string(4097, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto names = split_relative_path(c.text);
    if (!c.names) {
      ASSERT_FALSE(names.has_value());
      EXPECT_EQ(names.error(), FolderError::invalid_path);
    } else {
      ASSERT_TRUE(names.has_value());
      EXPECT_EQ(std::vector<std::string>(names->begin(), names->end()),
                std::vector<std::string>(c.names->begin(), c.names->end()));
    }
  }
}

TEST_F(SharedFolderTest, ResolvesInsideAndRefusesWhatLeadsOut) {
  write("docs/a.txt", "a");
  link("link-in", "docs");
  link("link-out", "../outside");
  link("link-sibling", "../root-x");
  link("link-absolute", base / "outside" / "secret.txt");
  link("dangling", "nowhere");
  link("docs/up-and-back", "../docs/a.txt");
  link("abs-in", shared / "docs" / "a.txt");
  link("abs-dir-in", shared / "docs");
  link("abs-root", shared);
  link("via-parent", "../root/docs/a.txt");
  link("docs/via-grandparent", "../../root/docs");
  link("via-parent-and-out", "../root/../outside");
  link("abs-parent", base);
  link("abs-look-alike", base / "root-x" / "secret.txt");
  link("abs-dev-zero", "/dev/zero");
  link("loop-a", "loop-b");
  link("loop-b", "loop-a");
  link("abs-loop", shared / "abs-loop");
  const struct {
    std::string path;
    std::variant<std::string, FolderError> result;  // the location shown, or the refusal
  } cases[] = {
      {"", std::string("")},
      {"./docs/", std::string("docs")},
      {"link-in/a.txt", std::string("docs/a.txt")},
      {"docs/up-and-back", std::string("docs/a.txt")},
      {"abs-in", std::string("docs/a.txt")},
      {"abs-dir-in/a.txt", std::string("docs/a.txt")},
      {"abs-root", std::string("")},
      {"via-parent", std::string("docs/a.txt")},
      {"docs/via-grandparent/up-and-back", std::string("docs/a.txt")},
      {"../x", FolderError::invalid_path},
      {"a/../b", FolderError::invalid_path},
      {"/abs", FolderError::invalid_path},
      {"a\\b", FolderError::invalid_path},
      {"c:x", FolderError::invalid_path},
      {"link-out", FolderError::path_outside_folder},
      {"link-out/secret.txt", FolderError::path_outside_folder},
      {"link-sibling/secret.txt", FolderError::path_outside_folder},
      {"link-absolute", FolderError::path_outside_folder},
      {"via-parent-and-out", FolderError::path_outside_folder},
      {"abs-parent", FolderError::path_outside_folder},
      {"abs-look-alike", FolderError::path_outside_folder},
      {"abs-dev-zero", FolderError::path_outside_folder},
      {"loop-a", FolderError::read_failed},
      {"abs-loop", FolderError::read_failed},
      {"dangling", FolderError::not_found},
      {"missing", FolderError::not_found},
      {"docs/a.txt/below", FolderError::not_found},
      {"docs/1:x", FolderError::not_found},
  };
  const auto opened = root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto resolved = resolve_shared_path(opened, c.path);
    if (const auto* shown = std::get_if<std::string>(&c.result)) {
      ASSERT_TRUE(resolved.has_value()) << folder_error_code(resolved.error());
      EXPECT_EQ(relative_display_path(opened.path, resolved->path), *shown);
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(folder_error_code(resolved.error()), folder_error_code(std::get<FolderError>(c.result)));
    }
  }
}

// A folder mounted inside the shared one leads out of it as a link does.
TEST_F(SharedFolderTest, AMountPointInsideIsNeitherFollowedNorWalked) {
  mkdir("mnt");
  write("docs/secret-kept.txt", "");
  std::optional<std::string> unavailable;
  std::thread([&] {
    // A mount namespace of this thread's own: the mount goes with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((base / "outside").c_str(), (shared / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      unavailable = std::strerror(errno);
      return;
    }
    const auto opened = root();
    for (const auto* path : {"mnt", "mnt/secret.txt"}) {
      const auto resolved = resolve_shared_path(opened, path);
      ASSERT_FALSE(resolved.has_value()) << path;
      EXPECT_EQ(resolved.error(), FolderError::path_outside_folder) << path;
    }
    const auto found = search_shared_folder(opened, "", "secret", 100, stop);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ((*found)["matches"].size(), 1U);
    EXPECT_EQ((*found)["matches"][0]["path"], "docs/secret-kept.txt");
    const auto listed = list_shared_dir(opened, "");
    ASSERT_TRUE(listed.has_value());
    for (const auto& entry : (*listed)["entries"]) {
      if (entry["name"] == "mnt") {
        EXPECT_EQ(entry["kind"], "symlink");
      }
    }
  }).join();
  if (unavailable) {
    GTEST_SKIP() << "no mount namespace: " << *unavailable;
  }
}

TEST_F(SharedFolderTest, RootMustStillBeTheSharedFolder) {
  EXPECT_TRUE(check_shared_root(shared.string()).has_value());
  EXPECT_TRUE(check_shared_root(shared.string() + "/").has_value());
  EXPECT_EQ(check_shared_root((base / "gone").string()).error(), FolderError::folder_unavailable);
  EXPECT_EQ(check_shared_root("").error(), FolderError::folder_unavailable);
  dir.write("file", "x");
  EXPECT_EQ(check_shared_root((base / "file").string()).error(), FolderError::folder_unavailable);

  // Replaced by a link to another folder: a folder exists at the stored path, but not the shared one.
  std::filesystem::rename(shared, base / "elsewhere");
  std::filesystem::create_directory_symlink(base / "elsewhere", shared);
  EXPECT_EQ(check_shared_root(shared.string()).error(), FolderError::folder_unavailable);
}

TEST_F(SharedFolderTest, ReplacedRootFailsEveryRequest) {
  write("a.txt", "a");
  const auto stored = shared.string();
  std::filesystem::rename(shared, base / "elsewhere");
  std::filesystem::create_directory_symlink(base / "elsewhere", shared);
  const auto answer = run_folder_request(stored, "read", Arguments{.path = "a.txt"}, stop);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), FolderError::folder_unavailable);
}

TEST(FolderErrorJson, CodeAndMessage) {
  EXPECT_EQ(folder_error_json(FolderError::not_a_file),
            R"({"error":"not_a_file","message":"That path is not a regular file."})");
  EXPECT_EQ(folder_error_code(FolderError::read_failed), "read_failed");
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
