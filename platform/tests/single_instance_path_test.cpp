#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/single_instance.hpp"
#include "scoped_env.hpp"
#include "support/socket.hpp"
#include "temp_dir.hpp"

namespace {

// Points XDG_RUNTIME_DIR at a private folder whose path is at least `length` bytes, and puts it back
// afterwards.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(std::size_t length) : folder_(root_.path()) {
    while (folder_.native().size() < length) {
      folder_ /= std::string(40, 'd');
    }
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    env_.set("XDG_RUNTIME_DIR", folder_.string());
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  velkor_test::TempDir root_{"velkor-rt"};
  std::filesystem::path folder_;
  velkor_test::ScopedEnv env_;
};

TEST(SingleInstancePath, LivesInTheRuntimeFolderWhenItFits) {
  RuntimeFolder runtime(0);
  auto path = platform::single_instance_socket_path("dev.velkor.tarvo");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, runtime.folder() / "dev.velkor.tarvo.instance.sock");
}

TEST(SingleInstancePath, ADeepRuntimeFolderFallsBackToAShortPrivateFolderWhereTheSocketBinds) {
  RuntimeFolder runtime(150);
  const velkor_test::TempDir cache("velkor-cache");
  std::filesystem::permissions(cache.path(), std::filesystem::perms::owner_all);
  velkor_test::ScopedEnv env("XDG_CACHE_HOME", cache.path().string());
  auto path = platform::single_instance_socket_path("dev.velkor.tarvo");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(path->parent_path(), cache.path() / "velkor-runtime");
  EXPECT_EQ(path->filename(), "dev.velkor.tarvo.instance.sock");
  struct stat info {};
  ASSERT_EQ(::lstat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The address really is usable: a listener binds there.
  const std::string socket = path->parent_path() / ("test-" + std::to_string(::getpid()) + ".sock");
  auto listener = support::socket::Listener::bind(socket);
  ASSERT_TRUE(listener) << listener.error().message();
  ::unlink(socket.c_str());
}

TEST(SingleInstancePath, AnIdentifierTooLongForAnySocketAddressIsAnError) {
  RuntimeFolder runtime(0);
  auto path = platform::single_instance_socket_path(std::string(120, 'x'));
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().message.find("too long"), std::string::npos);
}

}  // namespace
