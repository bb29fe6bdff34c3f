#include "ovro_driver_sdk/remote_daemon.hpp"

#include <thread>

#include "clock_wait.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

// A detached cancellation or close never waits longer on the carrier than a request would.
constexpr std::chrono::milliseconds kDetachedWait{kRemoteDeadlineMs};
// One that found no thread runs on the releasing thread, which it holds no longer than this.
constexpr std::chrono::milliseconds kInlineWait{5000};

// A close or a cancellation for the far side, made whole before anything is marked done, so that
// handing it to a thread needs no more memory than the thread itself. It runs once, whichever of the
// threads it was offered to comes first.
class FarSideStep {
 public:
  FarSideStep(std::shared_ptr<RemoteCarrier> carrier, std::optional<std::string> cancel_id) noexcept
      : carrier_(std::move(carrier)), cancel_id_(std::move(cancel_id)) {}
  FarSideStep(const FarSideStep&) = delete;
  FarSideStep& operator=(const FarSideStep&) = delete;

  void run(std::chrono::milliseconds wait) noexcept {
    if (ran_.exchange(true)) {
      return;
    }
    try {
      auto task = cancel_id_ ? carrier_->cancel(std::move(*cancel_id_)) : carrier_->close();
      if (task.valid()) {
        (void)task.wait_for(wait);
      }
    } catch (...) {
      // The outcome is not looked at; a throwing carrier must not end the process.
    }
  }

  // Moves the step into memory of its own, or answers nothing (the step left here) when there is none.
  static std::shared_ptr<FarSideStep> on_heap(FarSideStep& step) noexcept {
    try {
      return std::make_shared<FarSideStep>(std::move(step.carrier_), std::move(step.cancel_id_));
    } catch (...) {
      return nullptr;
    }
  }

 private:
  std::shared_ptr<RemoteCarrier> carrier_;
  // Absent: the channel's close.
  std::optional<std::string> cancel_id_;
  std::atomic<bool> ran_{false};
};

// Runs the step on a detached thread; with no thread to be had (no memory, or the system's limit), runs
// it here so the far side still hears of it.
void run_detached(const std::shared_ptr<FarSideStep>& step) noexcept {
  try {
    std::thread([step] { step->run(kDetachedWait); }).detach();
    return;
  } catch (...) {
  }
  step->run(kInlineWait);
}

void run_detached(FarSideStep& step) noexcept {
  if (auto shared = FarSideStep::on_heap(step)) {
    run_detached(shared);
  } else {
    step.run(kInlineWait);
  }
}

// Armed while the envelope is out; released armed, it cancels the request on the far side.
class RemoteCancelGuard {
 public:
  RemoteCancelGuard(std::string request_id, std::shared_ptr<RemoteCarrier> carrier,
                    support::runtime::Runtime* runtime)
      : request_id_(std::move(request_id)), carrier_(std::move(carrier)), runtime_(runtime) {}
  RemoteCancelGuard(const RemoteCancelGuard&) = delete;
  RemoteCancelGuard& operator=(const RemoteCancelGuard&) = delete;
  ~RemoteCancelGuard() { fire(); }

  void disarm() { request_id_.reset(); }

 private:
  // Moves the id and copies the carrier reference: neither allocates, so the step is whole however
  // little memory is left.
  void fire() noexcept {
    if (!request_id_) {
      return;
    }
    FarSideStep step(carrier_, std::move(request_id_));
    request_id_.reset();
    if (runtime_ == nullptr || runtime_->stop_token().stop_requested()) {
      run_detached(step);
      return;
    }
    auto shared = FarSideStep::on_heap(step);
    if (!shared) {
      step.run(kInlineWait);
      return;
    }
    try {
      auto task = runtime_->spawn_blocking([shared] { shared->run(kDetachedWait); });
      // Refused at once (no thread for it, or the runtime stopping), the step did not run.
      if (!task.ready() || task.get()) {
        return;
      }
    } catch (...) {
      // No memory for the task.
    }
    run_detached(shared);
  }

  std::optional<std::string> request_id_;
  std::shared_ptr<RemoteCarrier> carrier_;
  support::runtime::Runtime* runtime_;
};

std::string lower_hex_uuid() {
  std::string id = support::uuid::v4();
  for (char& c : id) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return id;
}

}  // namespace

UnixMillis128 now_unix_ms(const support::runtime::Clock& clock) {
  const auto since = clock.now_wall().time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return static_cast<UnixMillis128>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::expected<Value, DriverError> judge_remote_reply(const RemoteEnvelope& envelope, RemoteReply reply) {
  if (reply.version != kRemoteEnvelopeVersion || reply.request_id != envelope.request_id) {
    return std::unexpected(DriverError::failure("remote Driver response identity mismatch"));
  }
  if (!reply.completed) {
    return std::unexpected(DriverError::uncompleted(reply.error.value_or("remote completion is unknown"),
                                                    RequestCompletion::unknown));
  }
  if (reply.ok) {
    return reply.result ? std::move(*reply.result) : Value(nullptr);
  }
  return std::unexpected(DriverError::request_failed(envelope.name.value_or(envelope.operation),
                                                     reply.error.value_or("remote Driver request failed"),
                                                     reply.error_code.value_or("")));
}

std::expected<Value, DriverError> remote_request(const std::shared_ptr<RemoteCarrier>& carrier,
                                                 std::string operation, std::optional<std::string> name,
                                                 std::optional<Value> arguments, std::stop_token stop,
                                                 const RemoteRequestOptions& options) {
  const bool call = operation == "call";
  auto dropped = [&](RequestCompletion completion) {
    return DriverError::uncompleted("remote Driver request was dropped by its caller", completion);
  };
  auto capabilities_task = carrier->capabilities();
  auto capabilities = detail::await_task(capabilities_task, stop);
  if (!capabilities && stop.stop_requested()) {
    capabilities_task.request_stop();
    return std::unexpected(dropped(RequestCompletion::not_started));
  }
  if (!capabilities) {
    return std::unexpected(DriverError::transport_failure(capabilities.error().message));
  }
  if (!*capabilities) {
    return std::unexpected(DriverError::transport_failure(std::move(capabilities->error())));
  }
  const CarrierCapabilities& range = **capabilities;
  if (kRemoteEnvelopeVersion < range.min_envelope_version ||
      kRemoteEnvelopeVersion > range.max_envelope_version) {
    return std::unexpected(
        DriverError::failure("remote Driver envelope version " + std::to_string(kRemoteEnvelopeVersion) +
                             " is outside carrier range " + std::to_string(range.min_envelope_version) +
                             "..=" + std::to_string(range.max_envelope_version)));
  }
  if (!range.supports_cancellation) {
    return std::unexpected(
        DriverError::failure("remote Driver carrier does not support request cancellation"));
  }

  RemoteEnvelope envelope;
  envelope.request_id = lower_hex_uuid();
  RemoteCancelGuard guard(envelope.request_id, carrier, options.runtime);
  envelope.operation = std::move(operation);
  envelope.name = std::move(name);
  envelope.arguments = std::move(arguments);
  envelope.deadline_ms =
      now_unix_ms(options.clock != nullptr ? *options.clock : support::runtime::SystemClock::instance()) +
      kRemoteDeadlineMs;
  auto send_task = carrier->send(envelope);
  auto sent = detail::await_task(send_task, stop);
  if (!sent && stop.stop_requested()) {
    // The guard goes armed: the far side hears of the drop once.
    send_task.request_stop();
    return std::unexpected(dropped(RequestCompletion::unknown));
  }
  std::optional<std::string> failure;
  if (!sent) {
    failure = sent.error().message;
  } else if (!*sent) {
    failure = std::move(sent->error());
  }
  if (failure) {
    return std::unexpected(call ? DriverError::uncompleted(std::move(*failure), RequestCompletion::unknown)
                                : DriverError::transport_failure(std::move(*failure)));
  }
  guard.disarm();
  return judge_remote_reply(envelope, std::move(**sent));
}

std::expected<DriverMetadata, DriverError> remote_driver_metadata(
    const std::shared_ptr<RemoteCarrier>& carrier, std::stop_token stop,
    const RemoteRequestOptions& options) {
  auto result = remote_request(carrier, "metadata", std::nullopt, std::nullopt, std::move(stop), options);
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  auto metadata = driver_metadata_from_value(*result);
  if (!metadata) {
    return std::unexpected(
        DriverError::failure("remote Driver returned invalid metadata: " + metadata.error()));
  }
  return std::move(*metadata);
}

std::expected<void, SessionCloseError> close_remote_channel(RemoteSessionChannel& channel) noexcept {
  // Made before the channel is marked closed: without it the channel stays open for a later close.
  FarSideStep step(channel.carrier, std::nullopt);
  auto shared = FarSideStep::on_heap(step);
  if (!shared) {
    return std::unexpected(SessionCloseError::no_memory);
  }
  if (!channel.closed.exchange(true)) {
    run_detached(shared);
  }
  return {};
}

void release_remote_channel(RemoteSessionChannel& channel) noexcept {
  if (channel.closed.exchange(true)) {
    return;
  }
  FarSideStep step(channel.carrier, std::nullopt);
  run_detached(step);
}

}  // namespace ovro_driver_sdk
