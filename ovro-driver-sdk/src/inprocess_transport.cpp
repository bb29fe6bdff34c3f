#include "ovro_driver_sdk/inprocess_transport.hpp"

#include <condition_variable>

#include "clock_wait.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

struct InProcessCompletion {
  std::string result;
  AbiStatus status = 0;
  std::string error;
};

// One-shot channel between the callback and the waiting call; the box is the callback's context.
struct CompletionChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<InProcessCompletion> completion;
  // The callback ran but could not copy its texts: the call ends without a completion.
  bool dropped = false;
};

using CompletionBox = std::shared_ptr<CompletionChannel>;

// A cancel completes its call on a kept worker of the interface, at once; this bounds the wait should
// even that fail.
constexpr std::chrono::seconds kCancelAnswerWait{5};
constexpr std::string_view kCancelledMessage = "Ovro Driver operation was cancelled";

std::string take_string(AbiString* string) {
  std::string text;
  if (string == nullptr) {
    return text;
  }
  if (string->data != nullptr && string->len != 0) {
    text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(string->data), string->len));
  }
  abi_release_string(string);
  return text;
}

}  // namespace

namespace {

// The length of the maximal subpart at `offset` where no well-formed sequence starts: the longest
// start of a well-formed sequence there, or the one byte that cannot start any.
std::size_t maximal_subpart(std::string_view bytes, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(bytes[offset]);
  std::size_t continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  }
  std::size_t length = 1;
  while (length <= continuation && offset + length < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[offset + length]);
    if (next < low || next > high) {
      break;
    }
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t start = offset;
    if (support::unicode::decode_next(bytes, offset)) {
      out.append(bytes.substr(start, offset - start));
    } else {
      out += "\xEF\xBF\xBD";
      offset = start + maximal_subpart(bytes, start);
    }
  }
  return out;
}

extern "C" void session_call_completed(void* context, AbiStatus status, AbiString* result,
                                       AbiString* error) noexcept {
  auto* box = static_cast<CompletionBox*>(context);
  try {
    InProcessCompletion completion{take_string(result), status, take_string(error)};
    {
      std::lock_guard lock((*box)->mutex);
      (*box)->completion = std::move(completion);
    }
    (*box)->changed.notify_all();
  } catch (...) {
    // The texts could not be copied (an allocation failed): the waiting call still ends, as dropped,
    // never with a result it did not get. Nothing here allocates.
    abi_release_string(result);
    abi_release_string(error);
    {
      std::lock_guard lock((*box)->mutex);
      (*box)->dropped = true;
    }
    (*box)->changed.notify_all();
  }
  delete box;
}

std::optional<DriverError> map_abi_status(AbiStatus status, AbiString& error, std::string_view operation) {
  return map_abi_status_text(status, take_string(&error), operation);
}

std::optional<DriverError> map_abi_status_text(AbiStatus status, std::string message,
                                               std::string_view operation) {
  switch (status) {
    case ABI_STATUS_OK:
      return std::nullopt;
    case ABI_STATUS_REJECTED:
    case ABI_STATUS_NULL_ARGUMENT:
      return DriverError::invalid_input(std::move(message));
    case ABI_STATUS_SHUT_DOWN:
      return DriverError::closed_session();
    case ABI_STATUS_UNMAPPED:
      return DriverError::unmapped_status();
    default:
      return DriverError::failure(std::string(operation) + ": " + message);
  }
}

InProcessDriver::InProcessDriver(std::string label, AbiDriverHandle* handle)
    : label_(std::move(label)), handle_(handle) {}

InProcessDriver::~InProcessDriver() {
  std::lock_guard lock(mutex_);
  abi_release_driver(&handle_);
}

AbiDriverHandle* InProcessDriver::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

void InProcessSession::close() {
  std::lock_guard lock(mutex_);
  abi_release_session(&handle_);
}

bool InProcessSession::closed() const {
  std::lock_guard lock(mutex_);
  return handle_ == nullptr;
}

std::expected<Value, DriverError> InProcessSession::call(std::string_view tool, const Value& arguments,
                                                         std::stop_token stop) {
  std::string text;
  try {
    text.reserve(128);
    support::json::append_compact(text, arguments);
  } catch (const std::exception& error) {
    return std::unexpected(
        DriverError::failure("serialize " + std::string(tool) + " session ABI arguments: " + error.what()));
  }
  auto channel = std::make_shared<CompletionChannel>();
  AbiOperationHandle* operation = nullptr;
  AbiString error{nullptr, 0, 0};
  AbiStatus status = 0;
  {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
      return std::unexpected(DriverError::closed_session());
    }
    auto* box = new CompletionBox(channel);
    status = abi_submit_tool_call(handle_, reinterpret_cast<const std::uint8_t*>(tool.data()), tool.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                  session_call_completed, box, &operation, &error);
    if (status != ABI_STATUS_OK) {
      delete box;
    }
  }
  if (status != ABI_STATUS_OK) {
    if (auto mapped = map_abi_status(status, error, tool)) {
      return std::unexpected(std::move(*mapped));
    }
    return std::unexpected(
        DriverError::failure(std::string(tool) + " session ABI invocation failed without an error"));
  }
  std::optional<InProcessCompletion> completion;
  bool answered = false;
  {
    std::unique_lock lock(channel->mutex);
    const auto done = [&] { return channel->completion.has_value() || channel->dropped; };
    answered = support::runtime::wait(channel->changed, lock, stop, done);
    if (!answered) {
      // Stopped: the call is cancelled before it is let go of, so that its tool hears the stop and
      // nothing starts after it; its completion, which the cancel brings at once, is the answer.
      lock.unlock();
      abi_cancel_operation(operation);
      lock.lock();
      answered =
          support::runtime::wait_for(channel->changed, lock, std::stop_token{}, kCancelAnswerWait, done);
    }
    completion = std::move(channel->completion);
  }
  abi_release_operation(operation);
  if (!answered) {
    // No completion came even for the cancel (no thread could be had for it): the call was cancelled
    // all the same, and that is what its caller is told.
    return std::unexpected(*map_abi_status_text(ABI_STATUS_CANCELLED, std::string(kCancelledMessage), tool));
  }
  if (!completion) {
    return std::unexpected(
        DriverError::failure(std::string(tool) + " session ABI completion callback was dropped"));
  }
  if (completion->status != ABI_STATUS_OK) {
    return std::unexpected(*map_abi_status_text(completion->status, std::move(completion->error), tool));
  }
  support::json::ParseOptions options;
  options.duplicates = support::json::DuplicateKeys::last_wins;
  auto parsed = support::json::parse(completion->result, options);
  if (!parsed) {
    return std::unexpected(DriverError::failure(std::string(tool) +
                                                " returned invalid session JSON: " + parsed.error().message));
  }
  return std::move(*parsed);
}

std::expected<DriverMetadata, DriverError> inprocess_driver_metadata(const InProcessDriver& driver) {
  AbiString json{nullptr, 0, 0};
  AbiString error{nullptr, 0, 0};
  AbiStatus status = abi_read_driver_metadata(driver.handle(), &json, &error);
  if (auto mapped = map_abi_status(status, error, "read driver metadata")) {
    return std::unexpected(std::move(*mapped));
  }
  std::string text = take_string(&json);
  auto metadata = driver_metadata_from_text(text);
  if (!metadata) {
    return std::unexpected(DriverError::failure("invalid native metadata JSON: " + metadata.error()));
  }
  return std::move(*metadata);
}

std::expected<std::shared_ptr<InProcessSession>, DriverError> create_inprocess_session(
    const InProcessDriver& driver, const TrustedSessionOptions& options) {
  const std::string text = support::json::write_compact(to_value(options));
  AbiSessionHandle* session = nullptr;
  AbiString error{nullptr, 0, 0};
  AbiStatus status = abi_create_trusted_session(
      driver.handle(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &session, &error);
  if (auto mapped = map_abi_status(status, error, "create trusted session")) {
    return std::unexpected(std::move(*mapped));
  }
  return std::make_shared<InProcessSession>(session);
}

}  // namespace ovro_driver_sdk
