// A shared-folder name search over a tree of about 200,000 entries (420 folders, 190,000 files), beside
// `find -iname` with the same pattern on the same tree in the same run. Goal: at most 1.5 times find's
// time. Both sides must report the same set of matches; a run where they differ is an error.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "local_folders/folder_operations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor_tarvo::local_folders;

constexpr int kTop = 20;
constexpr int kSub = 20;
constexpr int kFilesPerFolder = 475;
constexpr const char* kPattern = "*1?34?.txt";

struct Tree {
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "folder-search-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    root = fs::canonical(pattern);
    int index = 0;
    for (int top = 0; top < kTop; ++top) {
      for (int sub = 0; sub < kSub; ++sub) {
        const auto folder = root / ("Top" + std::to_string(top)) / ("sub" + std::to_string(sub));
        fs::create_directories(folder);
        for (int file = 0; file < kFilesPerFolder; ++file, ++index) {
          char name[32];
          std::snprintf(name, sizeof name, "%s-%06d.%s", index % 2 ? "Doc" : "doc", index,
                        index % 3 ? "TXT" : "txt");
          const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (fd < 0) {
            std::abort();
          }
          ::close(fd);
        }
      }
    }
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

const Tree& tree() {
  static const Tree built;
  return built;
}

std::set<std::string> run_find(const fs::path& root) {
  const auto command = "find '" + root.string() + "' -iname '" + kPattern + "'";
  std::set<std::string> found;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return found;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string path(line);
    if (!path.empty() && path.back() == '\n') {
      path.pop_back();
    }
    found.insert(path.substr(std::min(path.size(), root.string().size() + 1)));
  }
  ::pclose(pipe);
  return found;
}

std::set<std::string> run_search(const fs::path& root, bool& truncated) {
  std::atomic<bool> stop{false};
  const auto opened = check_shared_root(root.string());
  std::set<std::string> found;
  if (!opened) {
    return found;
  }
  const auto result = search_shared_folder(*opened, "", kPattern, kMaxSearchLimit, stop);
  if (!result) {
    return found;
  }
  truncated = (*result)["truncated"].get<bool>();
  for (const auto& match : (*result)["matches"]) {
    found.insert(match["path"].get<std::string>());
  }
  return found;
}

void BM_SharedFolderSearch(benchmark::State& state) {
  const auto& root = tree().root;
  bool truncated = false;
  const auto expected = run_find(root);
  const auto first = run_search(root, truncated);
  if (first != expected || expected.empty() || truncated) {
    state.SkipWithError("the search and find disagree");
    return;
  }
  for (auto _ : state) {
    auto found = run_search(root, truncated);
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(first.size());
}

void BM_FindIname(benchmark::State& state) {
  const auto& root = tree().root;
  std::size_t count = 0;
  for (auto _ : state) {
    auto found = run_find(root);
    count = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(count);
}

BENCHMARK(BM_SharedFolderSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindIname)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
