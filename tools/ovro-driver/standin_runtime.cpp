#include "standin_runtime.hpp"

#include <fstream>
#include <shared_mutex>
#include <thread>

#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_core/call_recording_adapters.hpp"
#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_core/history_event.hpp"
#include "ovro_driver_sdk/abi_runtime.hpp"
#include "standin_tools.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_standin {

namespace core = ovro_driver_core;
using support::json::Value;

class StandInRuntime::Session {
 public:
  explicit Session(AbiSessionHandle* handle) : handle_(handle) {}
  ~Session() { abi_release_session(&handle_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  const AbiSessionHandle* handle() const { return handle_; }

 private:
  AbiSessionHandle* handle_;
};

struct StandInRuntime::Parts {
  std::shared_mutex mutex;  // guards `driver` and `runtime` against their release
  AbiDriverHandle* driver = nullptr;
  // Kept to close the runtime when the daemon goes, though connections still hold sessions on it.
  std::shared_ptr<ovro_driver_sdk::DriverRuntime> runtime;
  std::shared_ptr<core::DriverRuntime> core;
  // The runtime's own, kept for the life of the process like the process-wide one: a call still
  // running when the runtime goes may reach it.
  core::SessionRegistry* sessions = new core::SessionRegistry();
  core::Id128 generation{};
};

namespace {

class HostConfirmation final : public core::ConfirmationProvider {
 public:
  explicit HostConfirmation(bool approve) : approve_(approve) {}
  core::ProviderValue approved() override { return {0, 0}; }
  void confirm(std::shared_ptr<const core::ProtectedConsentRequest> request, core::ConfirmationReply reply,
               std::stop_token) override {
    reply.answer({request->request_digest,
                  approve_ ? core::ConfirmationDecision::approve : core::ConfirmationDecision::decline});
  }

 private:
  bool approve_;
};

std::string take(AbiString* text) {
  std::string out;
  if (text != nullptr && text->data != nullptr) {
    out.assign(reinterpret_cast<const char*>(text->data), text->len);
  }
  abi_release_string(text);
  return out;
}

// Appends each event to the file until the recorder asks it to stop.
void write_history(std::shared_ptr<core::HistoryWriterChannel> channel, std::filesystem::path file) {
  std::ofstream out(file, std::ios::app);
  while (auto message = channel->recv(std::stop_token{})) {
    if (auto* event = std::get_if<core::HistoryEventMessage>(&*message)) {
      out << support::json::write_compact(core::serialize_history_event_envelope(event->event)) << '\n';
      out.flush();
    } else if (auto* shutdown = std::get_if<core::HistoryShutdownRequest>(&*message)) {
      (void)shutdown->acknowledge->try_send(true);
      return;
    }
  }
}

std::shared_ptr<core::CallHistory> history_into(const std::filesystem::path& file) {
  auto channel = std::make_shared<core::HistoryWriterChannel>(256);
  core::HistoryRecorderConfig config;
  config.platform = "linux";
  config.source_id = support::uuid::v4_simple();
  config.key_reference = "stand-in";
  config.key_provider =
      [key = support::uuid::v4_simple()](
          std::string_view) -> std::expected<core::HistoryKeyMaterial, core::HistoryHealthCategory> {
    return core::HistoryKeyMaterial{{}, support::SecretString(key)};
  };
  config.capability_ids = [](std::string_view tool) {
    return ovro_driver_contract::cached_tool_capabilities(tool).value_or(std::vector<std::string>{});
  };
  config.writer.channel = channel;
  config.writer.thread.emplace(write_history, channel, file);
  return std::make_shared<core::HistoryCallAdapter>(
      std::make_shared<core::HistoryRecorder>(std::move(config)));
}

}  // namespace

std::expected<std::unique_ptr<StandInRuntime>, std::string> StandInRuntime::create(RuntimeSettings settings) {
  using namespace std::chrono_literals;
  auto parts = std::make_unique<Parts>();
  parts->core = std::make_shared<core::DriverRuntime>();
  parts->core->sessions = parts->sessions;
  parts->generation = support::uuid::v4_bytes();
  register_standin_tools(parts->core->tools);
  parts->core->consent =
      std::make_shared<core::ConsentRegistry>("ovro-driver-" + support::uuid::v4_simple(),
                                              std::make_shared<HostConfirmation>(settings.host_confirms));
  if (settings.history_file) {
    parts->core->history = history_into(*settings.history_file);
  }
  std::shared_ptr<core::TrajectoryRecorder> recording;
  if (settings.recording_dir) {
    recording = std::make_shared<core::TrajectoryRecorder>();
    core::RecordingStart start;
    start.output_dir = *settings.recording_dir;
    if (auto started = recording->start(std::move(start)); !started) {
      return std::unexpected("start recording: " + started.error());
    }
    parts->core->recorder = std::make_shared<core::TrajectoryTurnAdapter>(recording);
  }
  core::SessionAuthorizationConfig config{.session_ttl_ceiling = std::chrono::nanoseconds(24h),
                                          .idle_ttl_ceiling = std::chrono::nanoseconds(24h),
                                          .allowed_modes = {core::SessionPermissionMode::standard},
                                          .trusted_risk_acceptance = settings.risk_accepted,
                                          .per_session_delegation = true,
                                          .runtime_generation = parts->generation};
  config.allowed_modes.insert(settings.ceiling);
  auto runtime = std::make_shared<ovro_driver_sdk::DriverRuntime>(ovro_driver_sdk::DriverRuntime::Parts{
      .core = parts->core,
      .registry = std::make_shared<core::SessionAuthorizationRegistry>(std::move(config)),
      .recording = std::move(recording),
      .observer = nullptr});
  // The runtime's own thread has nothing to do but wait for the runtime's end.
  auto stop = std::make_shared<ovro_driver_sdk::RuntimeStopChannel>(1);
  runtime->set_runtime_thread(stop, std::thread([stop] { (void)stop->recv(std::stop_token{}); }));
  parts->runtime = runtime;
  parts->driver = ovro_driver_sdk::make_abi_driver_handle(std::move(runtime));
  if (parts->driver == nullptr) {
    return std::unexpected("the driver runtime could not be created");
  }
  return std::unique_ptr<StandInRuntime>(new StandInRuntime(std::move(parts)));
}

StandInRuntime::StandInRuntime(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

StandInRuntime::~StandInRuntime() {
  shut_down();
}

void StandInRuntime::shut_down() {
  AbiDriverHandle* driver = nullptr;
  std::shared_ptr<ovro_driver_sdk::DriverRuntime> runtime;
  {
    std::unique_lock lock(parts_->mutex);
    driver = std::exchange(parts_->driver, nullptr);
    runtime = std::move(parts_->runtime);
  }
  abi_release_driver(&driver);
  if (runtime) {
    runtime->shut_down();
  }
}

bool StandInRuntime::has_tool(std::string_view name) const {
  return parts_->core->tools.find(name) != nullptr;
}

std::expected<std::shared_ptr<StandInRuntime::Session>, std::string> StandInRuntime::begin_session(
    const Value& options) {
  const std::string text = support::json::write_compact(options);
  AbiSessionHandle* handle = nullptr;
  AbiString error{};
  std::shared_lock lock(parts_->mutex);
  if (parts_->driver == nullptr) {
    return std::unexpected("the owning Ovro Driver runtime has been shut down");
  }
  const AbiStatus status = abi_create_trusted_session(
      parts_->driver, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &handle, &error);
  if (status != ABI_STATUS_OK) {
    return std::unexpected(take(&error));
  }
  return std::make_shared<Session>(handle);
}

void StandInRuntime::end_session(std::shared_ptr<Session> session) {
  // Releasing the handle ends the session in the driver core once its last call has returned, and
  // frees its name then: a session begun under the name meanwhile waits for that, for a while.
  session.reset();
}

std::expected<std::string, std::string> StandInRuntime::call(const Session& session, std::string_view tool,
                                                             const Value& arguments) {
  // The connection's thread has nothing to do but wait for the answer, so the call runs right here.
  auto answered = ovro_driver_sdk::call_tool_on_this_thread(
      session.handle(), tool, support::json::write_compact(arguments), ovro_driver_sdk::ResultLayout::pipe);
  if (!answered) {
    return std::unexpected(std::move(answered.error().second));
  }
  return std::move(*answered);
}

}  // namespace ovro_driver_standin
