#pragma once

// One in-process driver runtime as the tool-call pipeline sees it: the host's tools, the consent and
// launched-process registries, the permission policies, and the optional history, recorder and
// application-state capture the host installed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/call_recording.hpp"
#include "ovro_driver_core/capture_registry.hpp"
#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_core/protected_class.hpp"
#include "ovro_driver_core/session.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

// The captured state of one window as text, or none (no hook, nothing captured).
using StateCaptureHook = std::function<std::optional<std::string>(std::optional<std::int64_t> window_id,
                                                                  std::optional<std::int64_t> pid)>;

struct DriverRuntime {
  ToolRegistry tools;
  std::shared_ptr<ConsentRegistry> consent;
  LaunchedProcessRegistry launched;
  std::shared_ptr<const PermissionPolicies> policies;  // none: every policy allows
  std::shared_ptr<CallHistory> history;
  std::shared_ptr<TurnRecorder> recorder;
  std::shared_ptr<CaptureRegistry> captures;
  StateCaptureHook state_capture;
  SessionRegistry* sessions = nullptr;  // the process-wide registry when unset

  SessionRegistry& session_registry() const { return sessions != nullptr ? *sessions : driver_sessions(); }
};

}  // namespace ovro_driver_core
