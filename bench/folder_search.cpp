// A shared-folder name search beside `find -iname` with the same pattern on the same tree in the same
// run, on these trees: a wide one of about 200,000 entries (420 folders, 190,000 files), a deep one
// (15 nested names of 250 bytes, then 30,000 empty folders), a comb (1,500 levels, each holding the
// next level beside four other folders), combs of 5,000 and 20,000 levels with a match in each of
// their deepest 499 levels, and 2,000 nested names of 255 bytes with a match in each of the deepest
// 150. Goal: at most 1.5 times find's time and at most 2 folder opens per folder, and on the deep tree
// at most twice find's peak memory. Every search's matches are compared with find's on the same tree
// (outside the timed part); a run where they differ is an error.
//
// The rows named "...Unwatched" run the same searches where no change notice is trusted, as on a file
// system that other machines change too (a FUSE, network or cloud-drive share): there each folder
// holding a match is placed by opening its way again from the shared folder. They are run on a local
// disk with inotify refused to the searching thread, which takes the search down that same path; the
// figures are that check's cost beside the rows above ("place_checks": the looks from the shared folder).
// They hold no goal: each look walks the folder's whole way again, so on the deep combs the time grows
// as the depth times the folders holding a match. Their searches run on a thread of their own, so
// only their real time counts, not the CPU column.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "held_calls.hpp"
#include "local_folders/folder_operations.hpp"
#include "process_memory.hpp"
#include "spread.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velkor_tarvo::local_folders;

constexpr int kTop = 20;
constexpr int kSub = 20;
constexpr int kFilesPerFolder = 475;
constexpr const char* kPattern = "*1?34?.txt";

// A private folder under the temp folder, removed with what it holds.
struct TempTree {
  explicit TempTree(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    root = fs::canonical(pattern);
  }
  // By rm, which removes trees deeper than one path can name.
  ~TempTree() {
    const std::string root_text = root.string();
    char* argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>(root_text.c_str()),
                    nullptr};
    pid_t child = -1;
    int status = 0;
    if (::posix_spawnp(&child, "rm", nullptr, nullptr, argv, environ) == 0) {
      ::waitpid(child, &status, 0);
    }
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  fs::path root;
};

struct Tree : TempTree {
  Tree() : TempTree("folder-search") {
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
};

const Tree& tree() {
  static const Tree built;
  return built;
}

struct FindRun {
  std::set<std::string> found;
  long peak_kib = -1;
  double seconds = 0;
};

// find as a child of its own, for its peak memory; its output is read as it comes.
FindRun run_find(const fs::path& root, const char* pattern) {
  FindRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string root_text = root.string();
  char* argv[] = {const_cast<char*>("find"), const_cast<char*>(root_text.c_str()),
                  const_cast<char*>("-iname"), const_cast<char*>(pattern), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "find", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  FILE* lines = ::fdopen(out[0], "r");
  char* line = nullptr;
  std::size_t capacity = 0;
  for (ssize_t got = 0; (got = ::getline(&line, &capacity, lines)) > 0;) {
    std::string path(line, static_cast<std::size_t>(got));
    if (path.back() == '\n') {
      path.pop_back();
    }
    run.found.insert(path.substr(std::min(path.size(), root_text.size() + 1)));
  }
  std::free(line);
  ::fclose(lines);
  int wstatus = 0;
  rusage usage{};
  if (::wait4(child, &wstatus, 0, &usage) == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
    run.peak_kib = usage.ru_maxrss;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// Whether the search trusts change notices: on a local disk it does, unless they are refused to it.
enum class Notices { trusted, refused };

// Refuses inotify to the calling thread alone (EMFILE, as when no instance is left); the filter ends
// with the thread.
bool refuse_notices() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, velkor_test::kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The search's own answer, as the app gets it. With notices refused it runs on a thread of its own,
// whose start is timed with it (tens of microseconds).
FolderResult search_once(const fs::path& root, const char* pattern, SearchCounters* counters = nullptr,
                         Notices notices = Notices::trusted) {
  std::atomic<bool> stop{false};
  const auto opened = check_shared_root(root.string());
  if (!opened) {
    return std::unexpected(opened.error());
  }
  if (notices == Notices::trusted) {
    return search_shared_folder(*opened, "", pattern, kMaxSearchLimit, stop, {}, counters);
  }
  FolderResult result = std::unexpected(FolderError::read_failed);
  std::thread([&] {
    if (!refuse_notices()) {
      std::abort();
    }
    result = search_shared_folder(*opened, "", pattern, kMaxSearchLimit, stop, {}, counters);
  }).join();
  return result;
}

// The matches' paths, taken out of the answer.
std::set<std::string> found_paths(FolderResult result, bool& truncated) {
  std::set<std::string> found;
  if (!result) {
    return found;
  }
  truncated = (*result)["truncated"].get<bool>();
  for (auto& match : (*result)["matches"]) {
    found.insert(std::move(match["path"].get_ref<std::string&>()));
  }
  return found;
}

std::set<std::string> run_search(const fs::path& root, bool& truncated, const char* pattern = kPattern,
                                 SearchCounters* counters = nullptr, Notices notices = Notices::trusted) {
  return found_paths(search_once(root, pattern, counters, notices), truncated);
}

// Each iteration times one search, to its answer as the app gets it, then runs find on the same tree
// untimed; the counter "ratio_to_find" is the search's time over find's, both summed over the
// iterations. The matches are taken out of the answer outside the search's time, as find's paths are
// read while find runs. Other matches than find's, or a truncated search, make the run an error.
void time_beside_find(benchmark::State& state, const fs::path& root, const char* pattern,
                      Notices notices = Notices::trusted) {
  bool truncated = false;
  double search_seconds = 0;
  double find_seconds = 0;
  std::string disagreement;
  for (auto _ : state) {
    // Each side starts from a heap given back, so that neither gets pages the other has touched.
    ::malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    auto result = search_once(root, pattern, nullptr, notices);
    search_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    const auto found = found_paths(std::move(result), truncated);
    ::malloc_trim(0);
    const auto beside = run_find(root, pattern);
    find_seconds += beside.seconds;
    if ((found != beside.found || truncated) && disagreement.empty()) {
      disagreement = "the search and find disagree: " + std::to_string(found.size()) + " of " +
                     std::to_string(beside.found.size()) + " matches" + (truncated ? ", truncated" : "");
    }
    state.ResumeTiming();
  }
  // Told once the iterations ran: a repetition cut short would not add up with the others.
  if (!disagreement.empty()) {
    state.SkipWithError(disagreement.c_str());
  }
  state.counters["ratio_to_find"] = search_seconds / find_seconds;
  state.counters["find_ms"] = 1000 * find_seconds / static_cast<double>(state.iterations());
}

void BM_SharedFolderSearch(benchmark::State& state) {
  const auto& root = tree().root;
  bool truncated = false;
  const auto expected = run_find(root, kPattern).found;
  const auto first = run_search(root, truncated);
  if (first != expected || expected.empty() || truncated) {
    state.SkipWithError("the search and find disagree");
    return;
  }
  for (auto _ : state) {
    auto found = run_search(root, truncated);
    state.PauseTiming();
    if (found != expected || truncated) {
      state.SkipWithError("the search and find disagree");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(first.size());
}

void BM_FindIname(benchmark::State& state) {
  const auto& root = tree().root;
  std::size_t count = 0;
  std::set<std::string> first;
  for (auto _ : state) {
    auto found = run_find(root, kPattern).found;
    state.PauseTiming();
    if (first.empty()) {
      first = found;
    }
    if (found.empty() || found != first) {
      state.SkipWithError("find gave no matches, or other matches than before");
      break;
    }
    count = found.size();
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(count);
}

constexpr int kDeepLevels = 15;
constexpr std::size_t kDeepNameBytes = 250;
constexpr int kDeepLeaves = 30'000;
constexpr const char* kDeepPattern = "LEAF-1234?";

struct DeepTree : TempTree {
  DeepTree() : TempTree("folder-search-deep") {
    // Made by name from each parent's descriptor: the whole path is close to the system's limit.
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kDeepLevels; ++level) {
      const std::string name(kDeepNameBytes, static_cast<char>('a' + level));
      if (at < 0 || ::mkdirat(at, name.c_str(), 0700) != 0) {
        std::abort();
      }
      const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    for (int leaf = 0; leaf < kDeepLeaves; ++leaf) {
      char name[32];
      std::snprintf(name, sizeof name, "leaf-%05d", leaf);
      if (::mkdirat(at, name, 0700) != 0) {
        std::abort();
      }
    }
    ::close(at);
  }
};

const DeepTree& deep_tree() {
  static const DeepTree built;
  return built;
}

// Counters: "ratio_to_find" (the search's time over find's, both summed over the same iterations),
// "peak_kib" (the search's own peak memory: the process's highest resident size during its first run
// above what was resident before it) and "find_peak_kib" (the whole find process's highest resident
// size), and "peak_ratio" of the two.
void BM_DeepTreeSearchBesideFind(benchmark::State& state) {
  const auto& root = deep_tree().root;
  // The process's first search runs cold, as in the app: its growth is the peak memory reported, by
  // every repetition (later ones find the memory already there).
  static long cold_peak = -1;
  velkor_test::reset_peak();
  const long before = velkor_test::status_kib("VmRSS");
  bool truncated = false;
  const auto first = run_search(root, truncated, kDeepPattern);
  if (cold_peak < 0) {
    cold_peak = velkor_test::status_kib("VmHWM") - before;
  }
  const long peak = cold_peak;
  const auto expected = run_find(root, kDeepPattern);
  if (first != expected.found || expected.found.size() != 10 || truncated || expected.peak_kib < 0) {
    state.SkipWithError("the search and find disagree");
    return;
  }
  time_beside_find(state, root, kDeepPattern);
  state.counters["peak_kib"] = static_cast<double>(peak);
  state.counters["find_peak_kib"] = static_cast<double>(expected.peak_kib);
  state.counters["peak_ratio"] = static_cast<double>(peak) / static_cast<double>(expected.peak_kib);
}

constexpr int kCombLevels = 1'500;
constexpr const char* kCombPattern = "hit-*";

// Each level holds the next one ("n") between side folders made before and after it, so that most
// levels wait for the whole comb below them whichever order the system lists them in. A match lies at
// each level `matching` takes.
struct CombTree : TempTree {
  CombTree(int levels, bool (*matching)(int level, int levels)) : TempTree("folder-search-comb") {
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels; ++level) {
      for (const auto* name : {"s0", "s1", "n", "s2", "s3"}) {
        if (at < 0 || ::mkdirat(at, name, 0700) != 0) {
          std::abort();
        }
        ++folders;
      }
      if (matching(level, levels)) {
        ++matches;
        const int file =
            ::openat(at, ("Hit-" + std::to_string(level)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0) {
          std::abort();
        }
        ::close(file);
      }
      const int next = ::openat(at, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    ::close(at);
  }
  std::uint64_t folders = 1;
  std::size_t matches = 0;
};

// Directly under the root and at every hundredth level.
const CombTree& comb_tree() {
  static const CombTree built(kCombLevels, [](int level, int) { return level % 100 == 0; });
  return built;
}

// Counters: "ratio_to_find" (the search's time over find's, both summed over the same iterations),
// "folders" (of the comb, its root included) and "opens_per_folder" (the search's folder opens over that).
// The first search of a tree against find's, then both timed side by side. Counters beside
// "ratio_to_find" and "find_ms": "folders" (of the tree, its root included), "matches" and
// "opens_per_folder" (the search's folder opens over the folders). A first search that disagrees with
// find is an error that tells how far it got.
void time_tree_beside_find(benchmark::State& state, const fs::path& root, std::uint64_t folders,
                           std::size_t matches, const char* pattern, Notices notices = Notices::trusted) {
  bool truncated = false;
  SearchCounters counters;
  const auto start = std::chrono::steady_clock::now();
  const auto first = run_search(root, truncated, pattern, &counters, notices);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto expected = run_find(root, pattern);
  if (first != expected.found || expected.found.size() != matches || truncated) {
    const auto told = "the search and find disagree: " + std::to_string(first.size()) + " of " +
                      std::to_string(expected.found.size()) + " matches in " + std::to_string(seconds) +
                      " s, find " + std::to_string(expected.seconds) + " s" +
                      (truncated ? ", truncated" : "");
    state.SkipWithError(told.c_str());
    return;
  }
  time_beside_find(state, root, pattern, notices);
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["opens_per_folder"] =
      static_cast<double>(counters.folder_opens) / static_cast<double>(folders);
  state.counters["place_checks"] = static_cast<double>(counters.place_checks);
}

void BM_CombTreeSearchBesideFind(benchmark::State& state) {
  const auto& comb = comb_tree();
  time_tree_beside_find(state, comb.root, comb.folders, comb.matches, kCombPattern);
}

constexpr int kDeepMatches = 499;

// Combs of `state.range(0)` levels with a match in each of their deepest 499 levels: each match is
// placed as deep down as the comb goes.
const CombTree& deep_matches_comb(std::int64_t wanted) {
  static const auto deepest = [](int level, int levels) { return level >= levels - kDeepMatches; };
  static const CombTree five_thousand(5'000, deepest);
  static const CombTree twenty_thousand(20'000, deepest);
  return wanted == 5'000 ? five_thousand : twenty_thousand;
}

void BM_DeepMatchesCombBesideFind(benchmark::State& state) {
  const auto& comb = deep_matches_comb(state.range(0));
  time_tree_beside_find(state, comb.root, comb.folders, comb.matches, kCombPattern);
}

constexpr int kLongNameLevels = 2'000;
constexpr std::size_t kLongNameBytes = 255;
constexpr int kLongNameMatches = 150;

// 2,000 nested names of 255 bytes, a match in each of the deepest 150 levels: paths of half a
// megabyte, placed more than a hundred path pieces down.
struct LongNamesTree : TempTree {
  LongNamesTree() : TempTree("folder-search-long") {
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kLongNameLevels; ++level) {
      const std::string name(kLongNameBytes, static_cast<char>('a' + level % 26));
      if (level >= kLongNameLevels - kLongNameMatches) {
        const int file =
            ::openat(at, ("Hit-" + std::to_string(level)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0) {
          std::abort();
        }
        ::close(file);
      }
      if (at < 0 || ::mkdirat(at, name.c_str(), 0700) != 0) {
        std::abort();
      }
      const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    ::close(at);
  }
};

const LongNamesTree& long_names_tree() {
  static const LongNamesTree built;
  return built;
}

void BM_LongNamesDeepBesideFind(benchmark::State& state) {
  time_tree_beside_find(state, long_names_tree().root, kLongNameLevels + 1, kLongNameMatches, kCombPattern);
}

// ---- The same trees with no change notice trusted: each folder placed from the shared folder ----

void BM_WideTreeSearchUnwatched(benchmark::State& state) {
  static const auto matches = run_find(tree().root, kPattern).found.size();
  time_tree_beside_find(state, tree().root, 1 + kTop + kTop * kSub, matches, kPattern, Notices::refused);
}

void BM_DeepTreeSearchUnwatched(benchmark::State& state) {
  time_tree_beside_find(state, deep_tree().root, 1 + kDeepLevels + kDeepLeaves, 10, kDeepPattern,
                        Notices::refused);
}

void BM_CombTreeSearchUnwatched(benchmark::State& state) {
  const auto& comb = comb_tree();
  time_tree_beside_find(state, comb.root, comb.folders, comb.matches, kCombPattern, Notices::refused);
}

void BM_DeepMatchesCombUnwatched(benchmark::State& state) {
  const auto& comb = deep_matches_comb(state.range(0));
  time_tree_beside_find(state, comb.root, comb.folders, comb.matches, kCombPattern, Notices::refused);
}

void BM_LongNamesDeepUnwatched(benchmark::State& state) {
  time_tree_beside_find(state, long_names_tree().root, kLongNameLevels + 1, kLongNameMatches, kCombPattern,
                        Notices::refused);
}

BENCHMARK(BM_SharedFolderSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(velkor_bench::spread);
BENCHMARK(BM_FindIname)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(velkor_bench::spread);
BENCHMARK(BM_DeepTreeSearchBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_CombTreeSearchBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_DeepMatchesCombBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Iterations(3)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_LongNamesDeepBesideFind)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_WideTreeSearchUnwatched)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_DeepTreeSearchUnwatched)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_CombTreeSearchUnwatched)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_DeepMatchesCombUnwatched)
    ->Unit(benchmark::kMillisecond)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Iterations(3)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_LongNamesDeepUnwatched)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
