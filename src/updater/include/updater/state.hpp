#pragma once

// The updater's managed state: where the update cycle stands, what the workspace page sees of it, and
// how it is made at start-up.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/sync.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::updater {

using Instant = std::chrono::steady_clock::time_point;

enum class Phase {
  idle,
  checking,
  up_to_date,
  available,
  downloading,
  ready,
  installing,
  blocked,
  error,
  disabled,
  unsupported,
};

// The failure codes, numbered as the updater numbers them; only the texts reach the page.
enum class UpdateError {
  trust_unconfigured,
  invalid_release,
  signature,
  network,
  busy,
  activity_unknown,
  install_failed,
  unsupported_package,
};

std::string_view phase_text(Phase phase);
std::string_view error_text(UpdateError code);

// Everything the page sees, as `__VELKOR_UPDATE_STATE`.
struct UpdateStatus {
  Phase phase = Phase::idle;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<int> percent;
  std::optional<UpdateError> code;
  std::optional<std::string> notes;

  bool operator==(const UpdateStatus&) const = default;
};

// Compact JSON, members in the page's order: phase, current_version, version, percent, code, notes.
std::string status_json(const UpdateStatus& status);

// The pending release's package as the signed manifest names it.
struct ExpectedPackage {
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t length = 0;

  bool operator==(const ExpectedPackage&) const = default;
};

// A release the update check found, every field read from the one manifest whose signature it checked.
struct UpdateRecord {
  std::string current_version;
  std::string version;
  support::url::Url download_url;
  std::string signature;
  std::optional<std::string> notes;
  support::json::Value raw_manifest;
};

// The workspace page's last activity report.
struct ActivityReport {
  Instant at;
  bool busy = false;
};

using Package = std::shared_ptr<const std::vector<std::uint8_t>>;

struct RuntimeRecord {
  std::optional<UpdateRecord> pending_update;
  UpdateStatus status;
  std::string control_token;
  std::optional<ExpectedPackage> expected_package;
  Package package;
  Instant next_check_at;
  std::optional<ActivityReport> activity;
  Phase saved_phase = Phase::idle;
  std::optional<UpdateError> saved_code;
  std::uint64_t schedule_offset = 0;
  bool automatic = false;

  // Tags that keep a task from recording a result for something that is no longer current: the
  // release `pending_update` holds (changes whenever a check replaces or drops it), the latest check
  // begun, and the download in flight for the current release.
  std::uint64_t release_serial = 0;
  std::uint64_t check_serial = 0;
  std::uint64_t download_serial = 0;
  bool download_in_flight = false;
};

// The updater's managed state; an exception that unwinds through its lock leaves it unusable, and
// from then on the updater leaves it alone.
struct Runtime {
  support::sync::PoisonableMutex<RuntimeRecord> record;
};

// "disabled" and "unsupported" are final: nothing moves the updater out of them.
bool is_final(Phase phase);

// True when the key text is standard Base64 of a UTF-8 minisign public-key file.
bool is_update_key_valid(std::string_view key_text);

// Idle, or "disabled" without a usable key, or "unsupported" without a supported package kind. The
// first automatic check is due 30 s + (seed mod 31) s after `now`.
std::shared_ptr<Runtime> new_update_runtime(std::string current_version, bool trust_configured,
                                            bool package_supported, Instant now, std::uint64_t seed);

}  // namespace velkor_tarvo::updater
