#pragma once

// The stand-in daemon's driver runtime: the relay tools registered with a driver core, trusted sessions
// opened and calls run through the kit's in-process interface, so every call takes the core's
// whole road (authorization, gates, admission, dispatch, output checks, history and recording).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/permission_mode.hpp"
#include "ovro_driver_sdk/abi.h"
#include "support/json.hpp"

namespace ovro_driver_standin {

struct RuntimeSettings {
  // The launch's mode: sessions may ask for it or anything below it.
  ovro_driver_core::SessionPermissionMode ceiling = ovro_driver_core::SessionPermissionMode::standard;
  bool risk_accepted = false;
  // The host asked the person before sending calls, so the core's own confirmations are approved.
  bool host_confirms = false;
  // History events, one compact JSON line each, appended here when set.
  std::optional<std::filesystem::path> history_file;
  // A trajectory recording kept here for the daemon's life when set.
  std::optional<std::filesystem::path> recording_dir;
};

class StandInRuntime {
 public:
  class Session;

  static std::expected<std::unique_ptr<StandInRuntime>, std::string> create(RuntimeSettings settings);
  ~StandInRuntime();
  // Closes the runtime: its sessions end, its recording is finalized, and later calls are refused.
  // Safe while other threads call; only the first run acts.
  void shut_down();
  StandInRuntime(const StandInRuntime&) = delete;
  StandInRuntime& operator=(const StandInRuntime&) = delete;

  bool has_tool(std::string_view name) const;
  // The trusted session bound for the options, or the interface's refusal.
  std::expected<std::shared_ptr<Session>, std::string> begin_session(const support::json::Value& options);
  // Releases the session; the driver core ends it once its last call has returned, and its public name
  // can then be begun again.
  void end_session(std::shared_ptr<Session> session);
  // The tool-call result object as the pipe's reply carries it, or the interface's failure message.
  std::expected<std::string, std::string> call(const Session& session, std::string_view tool,
                                               const support::json::Value& arguments);

 private:
  struct Parts;
  explicit StandInRuntime(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace ovro_driver_standin
