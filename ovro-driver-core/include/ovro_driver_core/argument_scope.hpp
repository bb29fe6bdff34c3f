#pragma once

// Checks and rewrites of a call's arguments before its tool runs: the effective input schema, the
// delivery mode, the runtime's private members and session namespacing, and which calls may run side by
// side (one typing call per process, one foreground input call in the whole process).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

inline constexpr std::string_view kRuntimeNamespaceTag = "__ovro_runtime_";

Json session_label_property_schema();
Json effective_input_schema(std::string_view tool, const Json& input_schema);
std::optional<std::string> first_undeclared_argument(const Json& effective_schema, const Json& arguments);
// The same answer as for the tool's effective input schema, read from its input schema in place: a call
// pays for no copy of the schema.
std::optional<std::string> first_undeclared_argument(std::string_view tool, const Json& input_schema,
                                                     const Json& arguments);
void normalize_delivery_mode(const Json& input_schema, Json& arguments);
// Returns the runtime namespace prefix of the context; values already carrying it are left as they are.
std::string inject_runtime_arguments(Json& arguments, const AuthorizationContext& context,
                                     const CallRuntimeOptions& options);
bool tool_uses_session(std::string_view tool);
bool is_existing_profile_prepare(std::string_view tool, const Json& arguments);
std::string session_ended_message(const std::optional<std::string>& public_label);

// A typing call in flight for one pid; the pid is free again once the claim is dropped.
class TextInputClaim {
 public:
  TextInputClaim() = default;
  explicit TextInputClaim(std::int64_t pid) : pid_(pid) {}
  TextInputClaim(TextInputClaim&& other) noexcept : pid_(std::exchange(other.pid_, std::nullopt)) {}
  TextInputClaim& operator=(TextInputClaim&& other) noexcept;
  TextInputClaim(const TextInputClaim&) = delete;
  TextInputClaim& operator=(const TextInputClaim&) = delete;
  ~TextInputClaim() { release(); }
  void release();
  std::optional<std::int64_t> pid() const { return pid_; }

 private:
  std::optional<std::int64_t> pid_;
};

// Nothing for calls that are not tracked; a refused outcome ("input_busy") or the claim otherwise.
std::variant<std::monostate, TextInputClaim, ToolCallOutcome> claim_text_input(std::string_view tool,
                                                                               const Json& arguments);
bool text_input_active(std::int64_t pid);

bool needs_input_permit(std::string_view tool, const Json& arguments, bool supports_background_delivery);

// The process-wide single permit for foreground input.
class InputPermit {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(InputPermit* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    bool held() const { return owner_ != nullptr; }

   private:
    InputPermit* owner_ = nullptr;
  };

  // Waits while another call holds the permit; none once `stop` is requested.
  std::optional<Guard> acquire(std::stop_token stop);
  bool held() const;

 private:
  void give_back();
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  bool taken_ = false;
};

InputPermit& input_permit();

}  // namespace ovro_driver_core
