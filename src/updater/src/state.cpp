#include "updater/state.hpp"

#include "updater/release.hpp"

namespace velkor_tarvo::updater {
namespace {

constexpr std::array<std::string_view, 11> kPhaseTexts = {
    "idle",       "checking", "up-to-date", "available", "downloading", "ready",
    "installing", "blocked",  "error",      "disabled",  "unsupported"};

constexpr std::array<std::string_view, 8> kErrorTexts = {
    "trust_unconfigured", "invalid_release", "signature",          "network", "busy",
    "activity_unknown",   "install_failed",  "unsupported_package"};

}  // namespace

std::string_view phase_text(Phase phase) {
  return kPhaseTexts[static_cast<std::size_t>(phase)];
}

std::string_view error_text(UpdateError code) {
  return kErrorTexts[static_cast<std::size_t>(code)];
}

bool is_final(Phase phase) {
  return phase == Phase::disabled || phase == Phase::unsupported;
}

std::string status_json(const UpdateStatus& status) {
  using support::json::OrderedValue;
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? OrderedValue(*text) : OrderedValue(nullptr);
  };
  OrderedValue object = OrderedValue::object();
  object["phase"] = phase_text(status.phase);
  object["current_version"] = status.current_version;
  object["version"] = optional_text(status.version);
  object["percent"] = status.percent ? OrderedValue(*status.percent) : OrderedValue(nullptr);
  object["code"] = status.code ? OrderedValue(error_text(*status.code)) : OrderedValue(nullptr);
  object["notes"] = optional_text(status.notes);
  return support::json::write_compact(object);
}

bool is_update_key_valid(std::string_view key_text) {
  // An empty message under any signature: only the key's decoding can answer "trust_unconfigured".
  return verify_minisign({}, "", key_text) != std::unexpected(UpdateError::trust_unconfigured);
}

std::shared_ptr<Runtime> new_update_runtime(std::string current_version, bool trust_configured,
                                            bool package_supported, Instant now, std::uint64_t seed) {
  auto runtime = std::make_shared<Runtime>();
  auto record = runtime->record.lock();
  auto& r = **record;
  r.status.current_version = std::move(current_version);
  if (!trust_configured) {
    r.status.phase = Phase::disabled;
    r.status.code = UpdateError::trust_unconfigured;
  } else if (!package_supported) {
    r.status.phase = Phase::unsupported;
    r.status.code = UpdateError::unsupported_package;
  }
  r.next_check_at = now + std::chrono::seconds(30 + seed % 31);
  r.schedule_offset = seed % 3600;
  return runtime;
}

}  // namespace velkor_tarvo::updater
