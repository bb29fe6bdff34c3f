#pragma once

// The legacy per-session capture scope and its check on every call, plus the snapshot registry from
// which a runtime's snapshot store is dropped at shutdown. Both are process-wide tables keyed by text;
// nothing in the core adds capture-scope entries, so with an empty table every call passes. Ending a
// session and shutting a runtime down remove their entries.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

using ovro_driver_contract::inputs::CaptureScope;
using ovro_driver_contract::inputs::EscalationReason;
using ovro_driver_contract::outputs::EffectiveScope;

struct CaptureScopeState {
  CaptureScope capture_scope = CaptureScope::auto_;
  bool desktop_capture_authorized = false;  // an auto session escalated to desktop, for good
  std::optional<EscalationReason> escalation_reason;
  std::optional<std::string> escalation_detail;

  EffectiveScope effective_scope() const;
  friend bool operator==(const CaptureScopeState&, const CaptureScopeState&) = default;
};

struct CaptureScopeRefusal {
  std::string message;
  CaptureScopeState state;
  std::string code;
};

// One table of session states behind one mutex, held only to look up, copy, store or remove.
class CaptureScopeTable {
 public:
  // Records a session's mode; the core itself never calls it (sessions chose their scope in the past).
  void set(std::string session_key, CaptureScopeState state);
  std::optional<CaptureScopeState> get(std::string_view session_key) const;
  void forget(std::string_view session_key);
  std::size_t forget_with_prefix(std::string_view prefix);
  std::optional<CaptureScopeRefusal> check(std::string_view tool, const Json& arguments) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CaptureScopeState, std::less<>> states_;
};

// The process-wide table.
CaptureScopeTable& capture_scope_table();

std::optional<CaptureScopeRefusal> check_capture_scope_for_call(std::string_view tool, const Json& arguments);
std::optional<CaptureScopeState> capture_scope_for_session(std::string_view session_key);
// The refusal's structured output: the session-state members plus "code".
Json capture_scope_output_value(const CaptureScopeRefusal& refusal, std::string_view session_label);
// The error result the tool-call path answers with; the label is the call's "session" string, else "".
ToolCallOutcome capture_scope_refusal_result(const CaptureScopeRefusal& refusal, const Json& arguments);
void forget_session_capture_scope(std::string_view session_key);
std::size_t forget_capture_scopes_with_prefix(std::string_view prefix);

// A runtime's snapshot store as the registry sees it. `release` is its first operation: the shutdown
// calls it once, after the registry's lock is released, so it may take locks of its own.
class SnapshotStore {
 public:
  virtual ~SnapshotStore() = default;
  // Drops every snapshot; answers how many there were.
  virtual std::size_t release() = 0;
};

// Runtime key to a weak reference of its store, behind one mutex.
class SnapshotRegistry {
 public:
  void register_store(std::string runtime_key, std::weak_ptr<SnapshotStore> store);
  // Removes the entry; when its store still lives, answers what its release gave.
  std::optional<std::size_t> forget(std::string_view runtime_key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<SnapshotStore>, std::less<>> stores_;
};

SnapshotRegistry& snapshot_registry();
std::optional<std::size_t> forget_session_snapshots(std::string_view runtime_key);

}  // namespace ovro_driver_core
