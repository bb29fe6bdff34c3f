#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/services/common.hpp"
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

enum class UpdateControl { check, download, install, idle, busy, signed_out };

}  // namespace velkor_tarvo::updater

namespace velkor_tarvo::services {

// The updater as the shell uses it.
class Updater {
 public:
  virtual ~Updater() = default;

  virtual bool is_update_key_valid(std::string_view key_text) const = 0;
  virtual std::shared_ptr<updater::Runtime> new_update_runtime(std::string current_version, bool key_valid,
                                                               bool package_supported,
                                                               std::chrono::steady_clock::time_point start,
                                                               std::uint64_t seed) = 0;
  virtual void set_update_token(shell::Application& app, std::string token) = 0;
  virtual void clear_update_token(shell::Application& app) = 0;
  virtual std::optional<updater::UpdateControl> parse_update_control_url(std::string_view origin,
                                                                         std::string_view address,
                                                                         std::string_view nonce) const = 0;
  virtual void handle_update_control(shell::Application& app, updater::UpdateControl action,
                                     std::string_view nonce) = 0;
  virtual void publish_update_state(shell::Application& app) = 0;
};

// Until the updater lands no update is ever checked, downloaded or installed.
class StandInUpdater : public Updater {
 public:
  bool is_update_key_valid(std::string_view key_text) const override;
  std::shared_ptr<updater::Runtime> new_update_runtime(std::string current_version, bool key_valid,
                                                       bool package_supported,
                                                       std::chrono::steady_clock::time_point start,
                                                       std::uint64_t seed) override;
  void set_update_token(shell::Application& app, std::string token) override;
  void clear_update_token(shell::Application& app) override;
  std::optional<updater::UpdateControl> parse_update_control_url(std::string_view origin,
                                                                 std::string_view address,
                                                                 std::string_view nonce) const override;
  void handle_update_control(shell::Application& app, updater::UpdateControl action,
                             std::string_view nonce) override;
  void publish_update_state(shell::Application& app) override;
};

}  // namespace velkor_tarvo::services
