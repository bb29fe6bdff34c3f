#pragma once

// The updater's managed state and how it is made at start-up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/sync.hpp"

namespace velkor_tarvo::updater {

enum class Phase { idle, unavailable };

// The activity the workspace page reports: when, and whether the user was busy.
struct ActivityReport {
  std::chrono::steady_clock::time_point at;
  bool busy = false;
};

struct RuntimeRecord {
  std::string current_version;
  bool key_valid = false;
  bool package_supported = false;
  std::chrono::steady_clock::time_point started;
  std::uint64_t seed = 0;
  Phase phase = Phase::idle;
  std::optional<std::string> token;
  std::optional<ActivityReport> activity;
};

// The updater's managed state, guarded by its own lock.
struct Runtime {
  support::sync::PoisonableMutex<RuntimeRecord> record;
};

// Reading the signing key comes with the updater; until then no key counts as valid, so the
// updater stays unavailable.
bool is_update_key_valid(std::string_view key_text);

// Idle when the key is valid and the package kind supported, else unavailable.
std::shared_ptr<Runtime> new_update_runtime(std::string current_version, bool key_valid,
                                            bool package_supported,
                                            std::chrono::steady_clock::time_point start, std::uint64_t seed);

}  // namespace velkor_tarvo::updater
