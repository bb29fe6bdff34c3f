#include "ovro_driver_sdk/abi.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "abi_executor.hpp"
#include "abi_session.hpp"
#include "ovro_driver_contract/call_arguments.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_sdk/abi_runtime.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "record_reader.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"
#include "text.hpp"

// One reference to the runtime among those of its sessions and their calls: the runtime shuts down
// when the last of them goes.
struct AbiDriverHandle {
  std::shared_ptr<ovro_driver_sdk::DriverRuntime> runtime;
};

struct AbiSessionHandle {
  std::shared_ptr<ovro_driver_sdk::detail::AbiSession> session;
};

namespace ovro_driver_sdk {
namespace {

using detail::AbiOperation;
using detail::AbiSession;
using support::json::Value;

constexpr std::string_view kPanicked = "the native Ovro Driver core panicked; no panic crossed the C ABI";
constexpr std::string_view kNullData = "non-empty input used a null data pointer";
constexpr std::string_view kSessionNameInUse =
    "the public session is still ending: a call of its earlier session has not returned; create it again "
    "once that call has returned";

struct Failure {
  AbiStatus status;
  std::string message;
};

// False when the copy could not be allocated: `out` is then left empty, and the caller must not report
// success with it.
[[nodiscard]] bool set_string(AbiString* out, std::string_view text) {
  *out = AbiString{nullptr, 0, 0};
  if (text.empty()) {
    return true;
  }
  auto* data = static_cast<std::uint8_t*>(std::malloc(text.size()));
  if (data == nullptr) {
    return false;
  }
  std::memcpy(data, text.data(), text.size());
  *out = AbiString{data, text.size(), text.size()};
  return true;
}

// Empties a function's out-parameters that are not NULL: the result (a text or a handle) and the error.
template <class Out>
void clear_out(Out* out, AbiString* out_error) {
  if (out != nullptr) {
    *out = Out{};
  }
  if (out_error != nullptr) {
    *out_error = AbiString{nullptr, 0, 0};
  }
}

AbiStatus fail(AbiString* out_error, AbiStatus status, std::string_view message) {
  // A message that cannot be copied is left out: the status still tells what happened.
  if (out_error != nullptr) {
    (void)set_string(out_error, message);
  }
  return status;
}

std::expected<std::string_view, Failure> input_range(const std::uint8_t* data, std::size_t length) {
  if (length == 0) {
    return std::string_view();
  }
  if (data == nullptr) {
    return std::unexpected(Failure{ABI_STATUS_NULL_ARGUMENT, std::string(kNullData)});
  }
  return std::string_view(reinterpret_cast<const char*>(data), length);
}

// A tool call as the interface accepts it: a UTF-8, non-empty name and a JSON object of arguments.
struct CheckedCall {
  std::string_view tool;
  Value arguments;
};

std::expected<CheckedCall, Failure> checked_call(const std::uint8_t* tool_name, std::size_t tool_name_len,
                                                 const std::uint8_t* arguments, std::size_t arguments_len) {
  auto name = input_range(tool_name, tool_name_len);
  if (!name) {
    return std::unexpected(name.error());
  }
  if (auto valid = support::unicode::validate_utf8(*name); !valid) {
    return std::unexpected(
        Failure{ABI_STATUS_REJECTED, "tool name must be UTF-8: invalid utf-8 sequence from index " +
                                         std::to_string(valid.error().offset)});
  }
  if (name->empty()) {
    return std::unexpected(Failure{ABI_STATUS_REJECTED, "tool name must not be empty"});
  }
  auto text = input_range(arguments, arguments_len);
  if (!text) {
    return std::unexpected(text.error());
  }
  auto parsed = ovro_driver_contract::parse_call_arguments(*text);
  if (!parsed) {
    return std::unexpected(Failure{ABI_STATUS_REJECTED, "invalid tool arguments JSON: " + parsed.error()});
  }
  if (!parsed->is_object()) {
    return std::unexpected(Failure{ABI_STATUS_REJECTED, "tool arguments must be a JSON object"});
  }
  return CheckedCall{*name, std::move(*parsed)};
}

// Operation handles are ids, never addresses: a handle used after its release finds nothing.
struct OperationTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<AbiOperation>> live;
  std::uintptr_t next = 16;
};

OperationTable& operations() {
  // Kept for the life of the process, like the executor whose calls reach it.
  static auto* table = new OperationTable();
  return *table;
}

std::shared_ptr<AbiOperation> find_operation(const AbiOperationHandle* handle) {
  auto& table = operations();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.live.end() ? nullptr : it->second;
}

AbiOperationHandle* add_operation(std::shared_ptr<AbiOperation> operation) {
  auto& table = operations();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t id = table.next;
  table.live.emplace(id, std::move(operation));
  table.next += 16;
  return reinterpret_cast<AbiOperationHandle*>(id);
}

void drop_operation(const AbiOperationHandle* handle) noexcept {
  try {
    std::shared_ptr<AbiOperation> dropped;  // let go of once the table is unlocked
    auto& table = operations();
    std::lock_guard lock(table.mutex);
    auto it = table.live.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != table.live.end()) {
      dropped = std::move(it->second);
      table.live.erase(it);
    }
  } catch (...) {
  }
}

// The kit's session options plus the transport session name only this interface reads.
struct AbiTrustedSessionOptions : TrustedSessionOptions {
  std::optional<std::string> transport_session;
};

std::expected<std::uint64_t, std::string> read_u64(const Value& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  auto n = detail::read_integer(value, 0, std::numeric_limits<std::int64_t>::max(), "u64");
  if (!n) {
    return std::unexpected(n.error());
  }
  return static_cast<std::uint64_t>(*n);
}

}  // namespace

std::expected<AbiTrustedSessionOptions, std::string> read_abi_trusted_session_options(std::string_view text);

std::expected<AbiTrustedSessionOptions, std::string> read_abi_trusted_session_options(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kNames = {"public_session",
                                                             "mode",
                                                             "ttl_seconds",
                                                             "idle_ttl_seconds",
                                                             "capability_manifest_path",
                                                             "bounded_manifest_path",
                                                             "transport_session"};
  static constexpr std::array<bool, 7> kRequired = {true, true, true, true, false, false, false};
  auto parsed = detail::parse_record_text(text, true);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  Value value = std::move(*parsed);
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::find(kNames.begin(), kNames.end(), it.key()) == kNames.end()) {
        std::string expected;
        for (auto name : kNames) {
          expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
        }
        return std::unexpected("unknown field `" + it.key() + "`, expected one of " + expected);
      }
    }
  } else if (value.is_array() && value.size() >= 4 && value.size() < kNames.size()) {
    while (value.size() < kNames.size()) {
      value.push_back(nullptr);
    }
  }
  auto fields = detail::record_fields(value, "AbiTrustedSessionOptions", kNames, kRequired);
  if (!fields) {
    return std::unexpected(fields.error());
  }
  const auto& f = *fields;
  AbiTrustedSessionOptions options;
  auto name = detail::read_string(*f[0]);
  if (!name) {
    return std::unexpected(name.error());
  }
  options.public_session = std::move(*name);
  auto mode = session_permission_mode_from_value(*f[1]);
  if (!mode) {
    return std::unexpected(mode.error());
  }
  options.mode = *mode;
  for (auto [index, target] : {std::pair{2, &options.ttl_seconds}, std::pair{3, &options.idle_ttl_seconds}}) {
    auto seconds = read_u64(*f[static_cast<std::size_t>(index)]);
    if (!seconds) {
      return std::unexpected(seconds.error());
    }
    *target = *seconds;
  }
  std::optional<std::string>* optional_texts[] = {&options.capability_manifest_path,
                                                  &options.bounded_manifest_path, &options.transport_session};
  for (std::size_t i = 0; i < 3; ++i) {
    if (f[4 + i] != nullptr) {
      auto text_value = detail::read_string(*f[4 + i]);
      if (!text_value) {
        return std::unexpected(text_value.error());
      }
      *optional_texts[i] = std::move(*text_value);
    }
  }
  return options;
}

namespace {

std::chrono::nanoseconds whole_seconds(std::uint64_t seconds) {
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
  // Past what the registry can hold: its ceiling refuses it, as it refuses any lifetime above it.
  return seconds > kMaxSeconds ? std::chrono::nanoseconds::max() : std::chrono::seconds(seconds);
}

Failure refusal(ovro_driver_core::SessionAuthorizationError error) {
  return Failure{error == ovro_driver_core::SessionAuthorizationError::runtime_closed ? ABI_STATUS_SHUT_DOWN
                                                                                      : ABI_STATUS_REJECTED,
                 std::string(ovro_driver_core::session_authorization_error_message(error))};
}

std::expected<std::shared_ptr<AbiSession>, Failure> create_session(
    const std::shared_ptr<DriverRuntime>& runtime, std::string_view text) {
  auto options = read_abi_trusted_session_options(text);
  if (!options) {
    return std::unexpected(
        Failure{ABI_STATUS_REJECTED, "invalid trusted session options JSON: " + options.error()});
  }
  if (detail::blank(options->public_session)) {
    return std::unexpected(Failure{ABI_STATUS_REJECTED, "public_session must not be empty"});
  }
  if (options->capability_manifest_path && options->bounded_manifest_path &&
      *options->capability_manifest_path != *options->bounded_manifest_path) {
    return std::unexpected(
        Failure{ABI_STATUS_REJECTED,
                "capability manifest path conflicts with its deprecated bounded-manifest alias"});
  }
  const auto& path =
      options->capability_manifest_path ? options->capability_manifest_path : options->bounded_manifest_path;
  std::shared_ptr<ovro_driver_core::CapabilityManifest> manifest;
  if (path) {
    auto loaded = ovro_driver_core::load_capability_manifest(*path);
    if (!loaded) {
      return std::unexpected(Failure{ABI_STATUS_REJECTED, "invalid capability manifest: " + loaded.error()});
    }
    manifest = std::move(*loaded);
  }
  std::string transport = options->transport_session && !detail::blank(*options->transport_session)
                              ? *options->transport_session
                              : "direct-" + support::uuid::v4();
  ovro_driver_core::AuthorizationBindRequest request{.public_session = options->public_session,
                                                     .transport_session = transport,
                                                     .session_ttl = whole_seconds(options->ttl_seconds),
                                                     .idle_ttl = whole_seconds(options->idle_ttl_seconds),
                                                     .capability_manifest = std::move(manifest),
                                                     .permission_mode = options->mode};
  if (runtime->closed()) {
    return std::unexpected(refusal(ovro_driver_core::SessionAuthorizationError::runtime_closed));
  }
  auto& registry = *runtime->registry();
  // The name's one record of whether it is free, live or ending: a live name is refused as the
  // registry refuses a second binding, unless its session's authorization has expired or idled out
  // (that session then ends here and the name is this create's); an ending one (its earlier session let
  // go of, a call of it still returning) is waited for, for a while, and refused if it is still ending.
  const std::string prefix = ovro_driver_core::runtime_namespace_prefix(registry.config().runtime_generation);
  ovro_driver_core::ClaimedSessionName name{detail::session_name_key(prefix, options->public_session),
                                          detail::namespaced_session_name(prefix, transport)};
  ovro_driver_core::SessionRegistry* sessions =
      runtime->core() ? &runtime->core()->session_registry() : nullptr;
  if (sessions != nullptr) {
    auto claimed = sessions->claim_session_name(name.key, name.transport_session_id,
                                                runtime->ending_session_wait());
    if (!claimed) {
      switch (claimed.error()) {
        case ovro_driver_core::SessionNameState::live:
          return std::unexpected(
              refusal(ovro_driver_core::SessionAuthorizationError::session_already_bound));
        default:
          return std::unexpected(Failure{ABI_STATUS_REJECTED, std::string(kSessionNameInUse)});
      }
    }
    name = std::move(*claimed);
  }
  // Given back on every way out that makes no session: this create's own claim, and no other.
  struct Unclaim {
    ovro_driver_core::SessionRegistry* sessions;
    const ovro_driver_core::ClaimedSessionName& name;
    bool armed = true;
    ~Unclaim() {
      if (armed && sessions != nullptr) {
        sessions->release_session_name(name);
      }
    }
  } unclaim{sessions, name};
  auto [lease, connection] = ovro_driver_core::new_trusted_host_lease(registry);
  if (auto bound = ovro_driver_core::bind_authorization_context(registry, lease, connection, request);
      !bound) {
    return std::unexpected(refusal(bound.error()));
  }
  // A fault before the session holds the binding lets go of it: left behind, it would refuse the
  // session's name until it expired.
  struct Unbind {
    ovro_driver_core::SessionAuthorizationRegistry& registry;
    const ovro_driver_core::TrustedHostLease& lease;
    const ovro_driver_core::ActionConnection& connection;
    bool armed = true;
    ~Unbind() {
      if (armed) {
        ovro_driver_core::revoke_connection_authorization(registry, connection);
        ovro_driver_core::remove_connection_authorizations(registry, lease);
      }
    }
  } unbind{registry, lease, connection};
  auto context =
      ovro_driver_core::attach_action_connection(registry, connection, options->public_session, transport);
  if (!context) {
    unbind.armed = false;
    return std::unexpected(refusal(context.error()));
  }
  if (sessions != nullptr) {
    // Once the session's authorization has run out, its name is no longer live: a later create of it
    // ends this session and binds the name anew, while this session's handle may still be held.
    sessions->watch_session_name_lapse(
        name, [lapsed = std::weak_ptr<const ovro_driver_core::AuthorizationContext>(*context)] {
          const auto held = lapsed.lock();
          return held == nullptr || ovro_driver_core::authorization_context_expired(*held);
        });
  }
  auto session = std::make_shared<AbiSession>(options->public_session, runtime, runtime->registry(),
                                              std::move(*context), lease, connection, name);
  unbind.armed = false;
  unclaim.armed = false;
  return session;
}

}  // namespace

AbiDriverHandle* make_abi_driver_handle(std::shared_ptr<DriverRuntime> runtime) {
  return new AbiDriverHandle{std::move(runtime)};
}

std::size_t live_operation_handles() {
  auto& table = operations();
  std::lock_guard lock(table.mutex);
  return table.live.size();
}

std::expected<std::string, std::pair<AbiStatus, std::string>> call_tool_on_this_thread(
    const AbiSessionHandle* session, std::string_view tool, std::string_view arguments,
    ResultLayout form) noexcept {
  try {
    if (session == nullptr) {
      return std::unexpected(
          std::pair{AbiStatus{ABI_STATUS_NULL_ARGUMENT}, std::string("session handle must not be null")});
    }
    auto call = checked_call(reinterpret_cast<const std::uint8_t*>(tool.data()), tool.size(),
                             reinterpret_cast<const std::uint8_t*>(arguments.data()), arguments.size());
    if (!call) {
      return std::unexpected(std::pair{call.error().status, std::move(call.error().message)});
    }
    detail::SessionCall held(session->session);
    return detail::run_session_bound_call(*held, call->tool, std::move(call->arguments), {}, form);
  } catch (...) {
    return std::unexpected(std::pair{AbiStatus{ABI_STATUS_PANICKED}, std::string(kPanicked)});
  }
}

namespace detail {

std::expected<support::runtime::Runtime*, std::string> abi_executor() {
  static const std::expected<support::runtime::Runtime*, std::string> built =
      []() -> std::expected<support::runtime::Runtime*, std::string> {
    try {
      support::runtime::RuntimeOptions options;
      options.max_workers = 2;
      // Started now and kept: a cancel's completion never waits for a thread to be made.
      options.kept_workers = 2;
      // Every running call holds one blocking thread, and any number of calls may wait at once; a call
      // that gets no thread fails at once rather than waiting for a call that may never end.
      options.max_blocking = std::numeric_limits<std::size_t>::max();
      options.blocking_never_queues = true;
      options.worker_name = "ovro-driver-abi";
      options.blocking_name = "ovro-driver-abi";
      // Never destroyed: joining at exit could wait on a call that never ends.
      return new support::runtime::Runtime(options);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }();
  return built;
}

}  // namespace detail
}  // namespace ovro_driver_sdk

using namespace ovro_driver_sdk;

extern "C" {

AbiStatus abi_read_driver_metadata(const AbiDriverHandle* driver, AbiString* out_json,
                                   AbiString* out_error) noexcept {
  // Every out-parameter given is cleared before any check, so a refused call never leaves the caller
  // what the variable held before.
  clear_out(out_json, out_error);
  try {
    if (driver == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "driver handle must not be null");
    }
    if (driver->runtime->closed()) {
      return fail(out_error, ABI_STATUS_SHUT_DOWN, "the Ovro Driver SDK has been shut down");
    }
    if (out_json == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "out_json must not be null");
    }
    DriverMetadata metadata{.driver_version = std::string(kDriverVersion),
                            .contract_version = std::string(kContractVersion),
                            .tools_list_schema_version = std::string(kToolsListSchemaVersion),
                            .capability_version = std::string(kCapabilityVersion),
                            .mcp_protocol_version = std::string(kMcpProtocolVersion),
                            .pid = static_cast<std::uint32_t>(::getpid()),
                            .embedded = true,
                            .host_bundle_id = std::nullopt};
    // Status 0 always carries the whole text: a copy that fails is the allocation failure it is.
    if (!set_string(out_json, write_driver_metadata(metadata))) {
      return fail(out_error, ABI_STATUS_PANICKED, kPanicked);
    }
    return ABI_STATUS_OK;
  } catch (...) {
    return fail(out_error, ABI_STATUS_PANICKED, kPanicked);
  }
}

AbiStatus abi_create_trusted_session(const AbiDriverHandle* driver, const std::uint8_t* options,
                                     std::size_t options_len, AbiSessionHandle** out_session,
                                     AbiString* out_error) noexcept {
  clear_out(out_session, out_error);
  try {
    if (driver == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "driver handle must not be null");
    }
    if (out_session == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "out_session must not be null");
    }
    auto text = input_range(options, options_len);
    if (!text) {
      return fail(out_error, text.error().status, text.error().message);
    }
    auto session = create_session(driver->runtime, *text);
    if (!session) {
      return fail(out_error, session.error().status, session.error().message);
    }
    *out_session = new AbiSessionHandle{std::move(*session)};
    return ABI_STATUS_OK;
  } catch (...) {
    return fail(out_error, ABI_STATUS_PANICKED, kPanicked);
  }
}

AbiStatus abi_submit_tool_call(const AbiSessionHandle* session, const std::uint8_t* tool_name,
                               std::size_t tool_name_len, const std::uint8_t* arguments,
                               std::size_t arguments_len, AbiCompletionCallback callback, void* context,
                               AbiOperationHandle** out_operation, AbiString* out_error) noexcept {
  clear_out(out_operation, out_error);
  try {
    if (session == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "session handle must not be null");
    }
    if (callback == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "completion callback must not be null");
    }
    if (out_operation == nullptr) {
      return fail(out_error, ABI_STATUS_NULL_ARGUMENT, "out_operation must not be null");
    }
    auto call = checked_call(tool_name, tool_name_len, arguments, arguments_len);
    if (!call) {
      return fail(out_error, call.error().status, call.error().message);
    }
    auto executor = detail::abi_executor();
    if (!executor) {
      return fail(out_error, ABI_STATUS_EXECUTOR_FAILED,
                  "create Ovro Driver ABI executor: " + executor.error());
    }
    auto operation = std::make_shared<AbiOperation>(callback, context);
    std::string tool(call->tool);
    // The handle goes out only once the call has started: a call that fails to start leaves none.
    AbiOperationHandle* handle = add_operation(operation);
    try {
      detail::start_abi_call(**executor, operation, session->session, std::move(tool),
                             std::move(call->arguments));
    } catch (...) {
      drop_operation(handle);
      throw;
    }
    *out_operation = handle;
    return ABI_STATUS_OK;
  } catch (...) {
    return fail(out_error, ABI_STATUS_PANICKED, kPanicked);
  }
}

void abi_cancel_operation(const AbiOperationHandle* operation) noexcept {
  try {
    if (auto found = find_operation(operation)) {
      detail::cancel_abi_call(found);
    }
  } catch (...) {
  }
}

void abi_release_operation(AbiOperationHandle* operation) noexcept {
  drop_operation(operation);
}

void abi_release_session(AbiSessionHandle** session) noexcept {
  if (session == nullptr || *session == nullptr) {
    return;
  }
  AbiSessionHandle* cell = *session;
  *session = nullptr;
  cell->session->let_go();
  delete cell;
}

void abi_release_driver(AbiDriverHandle** driver) noexcept {
  if (driver == nullptr || *driver == nullptr) {
    return;
  }
  AbiDriverHandle* cell = *driver;
  *driver = nullptr;
  try {
    delete cell;
  } catch (...) {
  }
}

void abi_release_string(AbiString* string) noexcept {
  if (string == nullptr) {
    return;
  }
  std::free(string->data);
  *string = AbiString{nullptr, 0, 0};
}

}  // extern "C"
