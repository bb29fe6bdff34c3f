#pragma once

// The company reaches into the shared folders through a long poll: "files/poll" announces the shared
// folders and may bring one request (list, read or search), which is answered with "files/completed".
// The loop ends as soon as its sharing is reset or replaced, aborting the poll in flight.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "local_folders/folder_operations.hpp"
#include "local_folders/state.hpp"
#include "services/company_relay.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::local_folders {

inline constexpr std::uint64_t kFilesPollWaitMs = 20'000;
inline constexpr std::size_t kFilesPollReplyCap = 1'048'576;
inline constexpr std::size_t kFilesCompletedReplyCap = 65'536;
inline constexpr std::chrono::milliseconds kWaitSlice{250};
inline constexpr std::chrono::milliseconds kQuickPollPause{1'000};
// How long the loop waits for one folder operation: the search's own bound and a little more, so that a
// search ends by itself unless a call on the share never returns. Past it the loop answers without it:
// a search with what it found so far, cut short; a list or a read as unreadable.
inline constexpr std::chrono::milliseconds kFolderAnswerWait = kMaxSearchTime + std::chrono::seconds(2);
// Operations one shared folder may hold at once: the company's requests come one at a time, and one that
// its share holds past the loop's wait marks the folder stalled, answered unavailable until it ends.
inline constexpr std::size_t kMaxOperationsPerFolder = 1;
// Probes of one folder at once: the events that ask while it runs share its answer.
inline constexpr std::size_t kMaxProbesPerFolder = 1;
// Folder work all folders together may hold of the blocking pool at once, stalled work included: what
// every folder a pairing may share can hold (its probe and its operation) and the check of a folder
// being shared, so that folders that stall never take the room of one that answers; and half the pool
// (256 threads) at most, so that they never take it from the credential store, the console's waits,
// publishing or a pairing's checks either. Past it a folder is answered unavailable as above.
inline constexpr std::size_t kMaxFolderOperations =
    kMaxSharedFolders * (kMaxOperationsPerFolder + kMaxProbesPerFolder) + 1;
static_assert(kMaxFolderOperations <= support::runtime::kDefaultMaxBlocking / 2 + 1);
inline constexpr std::string_view kFolderNotSharedJson =
    R"({"error":"folder_not_shared","message":"That folder is no longer shared."})";

// One request the company offers (not the desktop relay's offer).
struct FilesOffer {
  std::string id;
  std::string action;
  std::string arguments;  // the JSON text of the request's arguments

  friend bool operator==(const FilesOffer&, const FilesOffer&) = default;
};

// The "files/poll" reply.
struct FilesPoll {
  std::optional<FilesOffer> request;
  bool enabled = false;

  friend bool operator==(const FilesPoll&, const FilesPoll&) = default;
};

// Object form (unknown key, missing required key or wrong type refused) or an array of the values in
// order. None for anything else.
std::optional<FilesPoll> read_files_poll(const support::json::Value& value);

// {"folders":[...],"platform":"linux","wait_ms":20000}
support::json::Value files_poll_body(support::json::Value folders);

// The wait after the n-th failed poll in a row: half of the base and up to the base, drawn from `random`.
std::chrono::milliseconds files_poll_backoff(std::uint32_t failures, std::uint64_t random);

// The last eight bytes of a new random UUID, read big-endian.
std::uint64_t random_from_uuid();

// What one pairing's loop posts with: its client and the identity whose token is its bearer.
struct FilesRelayContext {
  std::shared_ptr<services::RelayConnection> connection;
  services::RelayIdentity identity;
};

// What the loop reaches besides its relay.
struct LoopEnvironment {
  std::shared_ptr<LocalFolders> folders;
  std::shared_ptr<support::runtime::Runtime> runtime;
  // Builds and sends the folder-sharing event; called without the store lock.
  std::function<void()> publish;
  std::shared_ptr<support::runtime::Clock> clock;
  std::function<std::uint64_t()> random;
};

// Starts the loop for the saved pairing unless one is registered, there is no pairing or the pairing
// does not pass the relay's checks.
void ensure_files_poll_task(const LoopEnvironment& environment, const services::CompanyRelay& relay);

// The loop itself; `task_stop` (the runtime shutting down) ends it as its own stop does.
void run_files_poll_loop(const LoopEnvironment& environment, const FilesRelayContext& context,
                         const std::shared_ptr<LoopStop>& stop, std::uint64_t generation,
                         std::stop_token task_stop);

// The outcome text (raw_json) of one offer.
std::string answer_files_offer(const LoopEnvironment& environment, const FilesOffer& offer,
                               std::uint64_t generation, const LoopStop& stop);

// Waits about `wait` in slices, returning early once sharing is no longer current.
void sleep_while_sharing(const LoopEnvironment& environment, std::uint64_t generation, const LoopStop& stop,
                         std::chrono::milliseconds wait);

}  // namespace velkor_tarvo::local_folders
