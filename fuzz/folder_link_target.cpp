// Link targets inside a shared folder: whatever a link found there says, a location it resolves to is
// one of the objects that lie inside the folder, and nothing else. The input is the target of a link
// "sub/l" in the folder; "@ROOT@" in it stands for the folder's absolute path, which changes from run
// to run. Beside the folder lie a look-alike sibling "root-x" and an "outside" folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_target.hpp"
#include "local_folders/safe_path.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor_tarvo::local_folders;

struct Tree {
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-link-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    base = fs::canonical(pattern);
    root = base / "root";
    fs::create_directories(root / "docs" / "deep");
    fs::create_directories(root / "sub");
    fs::create_directories(base / "root-x");
    fs::create_directories(base / "outside");
    std::ofstream(root / "docs" / "a.txt") << "a";
    std::ofstream(base / "root-x" / "secret") << "s";
    std::ofstream(base / "outside" / "secret") << "s";
    fs::create_symlink("../docs", root / "sub" / "up");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        inside.emplace(info.st_dev, info.st_ino);
      }
    }
    struct stat info {};
    ::lstat(root.c_str(), &info);
    inside.emplace(info.st_dev, info.st_ino);
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  fs::path base;
  fs::path root;
  std::set<std::pair<dev_t, ino_t>> inside;
};

const Tree& tree() {
  static const Tree built;
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& t = tree();
  std::string target(fuzz::text_of(data, size));
  for (std::size_t at = target.find("@ROOT@"); at != std::string::npos; at = target.find("@ROOT@", at)) {
    target.replace(at, 6, t.root.string());
    at += t.root.string().size();
  }
  // What a link can hold: no NUL, not empty, shorter than a path's limit.
  target = target.substr(0, target.find('\0'));
  if (target.empty() || target.size() >= 4096) {
    return 0;
  }
  const auto link = t.root / "sub" / "l";
  ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return 0;
  }
  const auto root = check_shared_root(t.root.string());
  fuzz::check(root.has_value(), "the folder stays shared");
  for (const auto* path : {"sub/l", "sub/l/a.txt", "sub/l/deep"}) {
    const auto resolved = resolve_shared_path(*root, path);
    if (!resolved) {
      continue;
    }
    struct stat info {};
    fuzz::check(::fstat(resolved->fd.get(), &info) == 0, "a resolved location can be examined");
    fuzz::check(t.inside.contains({info.st_dev, info.st_ino}), "a resolved location lies inside the folder");
    fuzz::accepted();
  }
  return 0;
}
