#pragma once

// The company's read-only folder operations: list one directory, read a slice of one file, search names
// below a directory. Each runs on the blocking pool and gives a JSON value or one FolderError.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "local_folders/folder_error.hpp"
#include "local_folders/safe_path.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::size_t kMaxListEntries = 1000;
inline constexpr std::uint64_t kMaxReadBytes = 1'048'576;
inline constexpr std::uint64_t kDefaultReadBytes = 65'536;
inline constexpr std::uint64_t kDefaultSearchLimit = 100;
inline constexpr std::uint64_t kMaxSearchLimit = 500;
inline constexpr std::uint64_t kMaxSearchExamined = 200'000;
inline constexpr std::size_t kMaxPatternScalars = 256;
inline constexpr std::chrono::seconds kMaxSearchTime{15};

// A folder request's arguments.
struct Arguments {
  std::string folder_id;
  std::string path;
  std::optional<std::string> pattern;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> length;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// One JSON object (unknown or repeated members refused) or an array of the six values in order.
std::optional<Arguments> read_arguments(std::string_view text);

using FolderResult = std::expected<support::json::Value, FolderError>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// What a search found so far, kept where the request loop can take it while the walk still runs: an
// answer that cannot wait for a walk held by a call that never returns is made of it.
class SearchSoFar {
 public:
  void add(const support::json::Value& match);
  support::json::Value matches() const;

 private:
  mutable std::mutex guard_;
  support::json::Value matches_ = support::json::Value::array();
};

// `so_far`: where a search also puts each match as it finds it.
FolderResult run_folder_request(std::string_view stored_root, std::string_view action,
                                const Arguments& arguments, const std::atomic<bool>& stop,
                                SearchSoFar* so_far = nullptr);

FolderResult list_shared_dir(const OpenedLocation& root, std::string_view path);
FolderResult read_shared_file(const OpenedLocation& root, std::string_view path, std::uint64_t offset,
                              std::uint64_t length, const std::atomic<bool>& stop);
// What a search asked of the file system, for the tests and benchmarks that watch its cost.
struct SearchCounters {
  std::uint64_t folder_opens = 0;  // every open of a folder, reopenings and place checks included
  std::uint64_t place_checks = 0;  // ways from the shared folder opened again to place a folder
};

// Whether the change notices (inotify) of a file system of this type (statfs f_type) tell of every move
// in it: only where every change to it is made through this machine's kernel. A search trusts them on
// such a file system alone; on any other it checks each folder's place from the shared folder.
bool notices_tell_every_change(std::uint64_t file_system_type);

FolderResult search_shared_folder(const OpenedLocation& root, std::string_view path, std::string_view pattern,
                                  std::uint64_t limit, const std::atomic<bool>& stop,
                                  const SteadyClock& clock = {}, SearchCounters* counters = nullptr,
                                  SearchSoFar* so_far = nullptr);

struct TextSlice {
  std::string_view encoding;  // "utf-8" or "base64"
  std::string data;
  std::size_t length = 0;  // file bytes the data carries
};
TextSlice choose_text_encoding(std::string_view bytes, bool at_end);

// A name pattern: "*" any run, "?" one character, everything else itself ignoring case; a pattern
// without wildcards matches names that contain it.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  std::u32string pattern_;
  std::string ascii_pattern_;  // the lowered pattern when it is all ASCII
  bool wildcards_ = false;
  bool ascii_ = false;
};

}  // namespace velkor_tarvo::local_folders
