#include "local_folders/saved_file.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <regex>
#include <thread>

#include "local_folders/folder_token.hpp"
#include "local_folders/texts.hpp"
#include "permission_override.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "saved_pairing.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using platform::fake::FakeCredentialStore;
using testing::save_pairing;

const std::filesystem::path kGolden =
    std::filesystem::path(VELKOR_TESTDATA_DIR) / "local_folders/local-folders.json";

Saved example(std::string_view token = "device-token-1") {
  return Saved{"https://acme.example",
               "co-1",
               "wk-0123456789abcdef0123456789abcdef",
               "dx-fedcba9876543210fedcba9876543210",
               support::SecretString(token),
               {{"lf-00000000000000000000000000000001", "Informes \"2026\"", "/home/ana/Informes \"2026\""},
                {"lf-abcdefabcdefabcdefabcdefabcdef12", "Fotos d'été", "/home/ana/back\\slash/Fotos d'été"}}};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  return out;
}

std::string folders_json(std::size_t count) {
  std::string out =
      R"({"origin":"https://acme.example","company":"","worker":"","device_id":"","device_token":"","folders":[)";
  for (std::size_t i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "lf-%032zx", i);
    out += std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":"n","path":"/p"})";
  }
  return out + "]}";
}

class SavedFileTest : public ::testing::Test {
 protected:
  velkor_test::TempDir dir{"lf-store"};
  std::filesystem::path file = dir / "data" / "local-folders.json";
  FakeCredentialStore credentials;
};

TEST_F(SavedFileTest, SaveWritesTheGoldenFileWithTheTokenInTheCredentialStore) {
  ASSERT_TRUE(save_pairing(file, example(), credentials).has_value());
  EXPECT_EQ(velkor_test::read_file(file), velkor_test::read_file(kGolden));
  EXPECT_EQ(credentials.stored(folder_token_target("https://acme.example")), "device-token-1");
  EXPECT_EQ(folder_token_target("https://acme.example").substr(0, 23), "Velkor/Brantor/folders/");
  // Saved twice: still one file and no temporary beside it.
  ASSERT_TRUE(save_pairing(file, example(), credentials).has_value());
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"local-folders.json"});

  const auto loaded = load_saved_pairing(file, "https://acme.example", credentials);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, example());
}

TEST_F(SavedFileTest, EmptyFolderListIsWrittenAsEmptyArray) {
  auto saved = example();
  saved.folders.clear();
  const auto text = write_saved_text(saved);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->ends_with("\"device_token\": \"device-token-1\",\n  \"folders\": []\n}"));
  EXPECT_EQ(read_saved_text(*text), saved);
}

TEST_F(SavedFileTest, AFileStillHoldingATokenIsMigrated) {
  dir.write("data/local-folders.json", *write_saved_text(example("old-token")));
  const auto loaded = load_saved_pairing(file, "https://acme.example", credentials);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->device_token.reveal(), "old-token");
  EXPECT_EQ(credentials.stored(folder_token_target("https://acme.example")), "old-token");
  EXPECT_EQ(velkor_test::read_file(file), velkor_test::read_file(kGolden));
}

TEST_F(SavedFileTest, NoCredentialStoreMeansNoFolderSharing) {
  const auto old_file = *write_saved_text(example("old-token"));
  dir.write("data/local-folders.json", old_file);
  credentials.fail(FakeCredentialStore::Operation::write);
  EXPECT_FALSE(load_saved_pairing(file, "https://acme.example", credentials).has_value());
  EXPECT_EQ(velkor_test::read_file(file), old_file);

  const auto saved = save_pairing(dir / "other" / "local-folders.json", example(), credentials);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), kFolderAccessNotSaved);
  EXPECT_FALSE(std::filesystem::exists(dir / "other" / "local-folders.json"));

  credentials.fail(FakeCredentialStore::Operation::write, false);
  credentials.fail(FakeCredentialStore::Operation::read);
  ASSERT_TRUE(save_pairing(file, example(), credentials).has_value());
  EXPECT_FALSE(load_saved_pairing(file, "https://acme.example", credentials).has_value());
}

TEST_F(SavedFileTest, LoadsOnlyTheConsoleOrigin) {
  ASSERT_TRUE(save_pairing(file, example(), credentials).has_value());
  EXPECT_FALSE(load_saved_pairing(file, "https://acme.example/", credentials).has_value());
  EXPECT_FALSE(load_saved_pairing(file, "https://other.example", credentials).has_value());
  EXPECT_FALSE(load_saved_pairing(dir / "missing.json", "https://acme.example", credentials).has_value());
}

TEST_F(SavedFileTest, SaveRefusesTextThatIsNotUnicode) {
  auto saved = example();
  saved.folders[0].path = "/home/\xFF";
  const auto written = write_saved_file(file, saved);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kNotSaved);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SavedFileTest, TheTemporaryFileIsNamedWithARandomUuid) {
  std::filesystem::create_directories(file.parent_path());
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_saved_file(file, example()).has_value());
  ASSERT_TRUE(write_saved_file(file, example()).has_value());

  std::vector<std::string> created;
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const auto got = ::read(watch, buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    for (long offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      created.emplace_back(event->len > 0 ? event->name : "");
      offset += static_cast<long>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_EQ(created.size(), 2U);
  const std::regex form(
      R"(\.local-folders-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (const auto& name : created) {
    EXPECT_TRUE(std::regex_match(name, form)) << name;
  }
  EXPECT_NE(created[0], created[1]);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"local-folders.json"});
}

// Runs `work` on a thread that the folder permissions bind, also when the tests run as root.
void without_permission_override(const std::function<void()>& work) {
  std::thread([&] {
    drop_permission_override();
    work();
  }).join();
}

TEST_F(SavedFileTest, AFolderThatCannotBeFlushedAfterTheRenameStillHoldsTheSavedRecord) {
  ASSERT_TRUE(write_saved_file(file, example("")).has_value());
  // Files can be made and renamed in the folder, but it cannot be opened to flush it.
  std::filesystem::permissions(file.parent_path(),
                               std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  auto changed = example("");
  changed.folders.pop_back();
  std::expected<void, std::string> written;
  without_permission_override([&] { written = write_saved_file(file, changed); });
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_saved_file(file), changed);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"local-folders.json"});
}

TEST(SavedText, ReadsOnlyWellFormedFiles) {
  const std::string id = "lf-00000000000000000000000000000001";
  const auto with = [&](std::string folder) {
    return R"({"origin":"o","company":"c","worker":"w","device_id":"d","device_token":"","folders":[)" +
           folder + "]}";
  };
  const struct {
    std::string name;
    std::string text;
    bool reads;
  } cases[] = {
      {"64 folders", folders_json(64), true},
      {"65 folders", folders_json(65), false},
      {"array forms", R"(["o","c","w","d","",[[")" + id + R"(","n","/p"]]])", true},
      {"any member order",
       R"({"folders":[],"device_token":"","device_id":"","worker":"","company":"","origin":""})", true},
      {"uppercase hex id", with(R"({"id":"lf-0000000000000000000000000000000A","name":"n","path":"/p"})"),
       false},
      {"34-character id", with(R"({"id":"lf-0000000000000000000000000000001","name":"n","path":"/p"})"),
       false},
      {"relative path", with(R"({"id":")" + id + R"(","name":"n","path":"p"})"), false},
      {"extra member in a folder", with(R"({"id":")" + id + R"(","name":"n","path":"/p","x":1})"), false},
      {"repeated member in a folder", with(R"({"id":")" + id + R"(","name":"n","name":"m","path":"/p"})"),
       false},
      {"extra member at the top",
       R"({"origin":"o","company":"c","worker":"w","device_id":"d","device_token":"","folders":[],"x":""})",
       false},
      {"repeated member",
       R"({"origin":"o","origin":"o","company":"c","worker":"w","device_id":"d","device_token":"","folders":[]})",
       false},
      {"missing member", R"({"company":"c","worker":"w","device_id":"d","device_token":"","folders":[]})",
       false},
      {"number for a text",
       R"({"origin":1,"company":"c","worker":"w","device_id":"d","device_token":"","folders":[]})", false},
      {"text after the object", with("") + " x", false},
      {"white space after the object", with("") + " \n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_saved_text(c.text).has_value(), c.reads) << c.name;
  }
}

TEST_F(SavedFileTest, FileOfOneMebibyteIsReadAndOneByteMoreIsNot) {
  auto text = folders_json(1);
  text += std::string(kMaxSavedFileBytes - text.size(), ' ');
  dir.write("exact.json", text);
  EXPECT_TRUE(read_saved_file(dir / "exact.json").has_value());
  dir.write("over.json", text + " ");
  EXPECT_FALSE(read_saved_file(dir / "over.json").has_value());
}

TEST(FolderIds, FormAndNewIds) {
  EXPECT_TRUE(is_folder_id("lf-0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_folder_id("lf-0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_folder_id("lf-0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_folder_id("lf-0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(is_folder_id("lx-0123456789abcdef0123456789abcdef"));
  const auto made = new_folder_id();
  EXPECT_TRUE(is_folder_id(made)) << made;
  EXPECT_NE(made, new_folder_id());
}

TEST(FolderDisplayName, LastNameWithoutControlsAndAtMost120Characters) {
  const std::string e130 = [] {
    std::string s;
    for (int i = 0; i < 130; ++i) {
      s += "\xC3\xA9";
    }
    return s;
  }();
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/home/ana/Informes", "Informes"},
      {"/home/ana/" + e130, e130.substr(0, 240)},
      {"/home/ana/a\tb", "ab"},
      {"/home/ana/\t" + e130, e130.substr(0, 240)},
      {"/home/ana/   ", "Carpeta"},
      {"/home/ana/\xC2\xA0", "Carpeta"},
      {"/home/ana/ x ", " x "},
      {"/home/ana/a\xFF", "a\xEF\xBF\xBD"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_display_name(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace velkor_tarvo::local_folders
