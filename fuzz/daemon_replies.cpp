// The driver daemon's replies. The first byte picks the reader:
//   0  a reply line (DaemonResponse): written back in object and array form it reads the same;
//   1  a metadata record (DriverMetadata, DaemonMetadata): written back it reads the same;
//   2  a trusted session over a real socket, each following line answering the client's next request
//      (metadata, begin, then resumes and calls): every resume must carry exactly the credential of
//      the last reply the client accepted, so a credential read is written back unchanged.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_target.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "support/socket.hpp"

namespace {

namespace sdk = ovro_driver_sdk;
using support::json::Value;

void check_response(std::string_view text) {
  const auto response = sdk::daemon_response_from_text(text);
  if (!response) {
    return;
  }
  fuzz::accepted();
  auto optional = [](const auto& field) { return field ? Value(*field) : Value(nullptr); };
  Value object = Value::object();
  object["ok"] = response->ok;
  if (response->result) {
    object["result"] = *response->result;
  }
  if (response->error) {
    object["error"] = *response->error;
  }
  if (response->exit_code) {
    object["exit_code"] = *response->exit_code;
  }
  const Value array =
      Value::array({response->ok, optional(response->result), optional(response->error), optional(response->exit_code)});
  for (const Value& written : {object, array}) {
    const auto again = sdk::daemon_response_from_text(support::json::write_compact(written));
    fuzz::check(again && again->ok == response->ok && again->error == response->error &&
                    again->exit_code == response->exit_code && again->result.has_value() == response->result.has_value() &&
                    (!again->result || support::json::typed_equal(*again->result, *response->result)),
                "a reply written back reads the same");
  }
}

void check_metadata(std::string_view text) {
  const auto metadata = sdk::driver_metadata_from_text(text);
  if (!metadata) {
    return;
  }
  fuzz::accepted();
  const std::string written = sdk::write_driver_metadata(*metadata);
  const auto again = sdk::driver_metadata_from_text(written);
  fuzz::check(again && *again == *metadata, "metadata written back reads the same");
  const auto as_daemon = sdk::daemon_metadata_from_value(*support::json::parse(written));
  fuzz::check(as_daemon && static_cast<const sdk::DriverMetadata&>(*as_daemon) == *metadata,
              "the daemon's metadata record reads the same fields");
}

// Pauses between resume attempts cost nothing here.
class InstantClock final : public support::runtime::Clock {
 public:
  std::chrono::steady_clock::time_point now_monotonic() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point now_wall() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(std::stop_token, std::chrono::nanoseconds) override { return true; }
};

// Kept for the whole process (never destroyed), so that the exit handler can still remove it.
const std::string& socket_folder() {
  static const std::string* const folder = [] {
    auto* name = new std::string((std::filesystem::temp_directory_path() / "fuzz-daemon-XXXXXX").string());
    fuzz::check(::mkdtemp(name->data()) != nullptr, "a private folder for the socket");
    std::atexit([] { std::filesystem::remove_all(socket_folder()); });
    return name;
  }();
  return *folder;
}

// Plays the daemon: answers every request line with the next scripted line and, once the script
// runs out, closes each connection at once. Checks the credential of every resume it is sent.
class ScriptedDaemon {
 public:
  ScriptedDaemon(support::socket::Listener listener, std::vector<std::string> replies)
      : listener_(std::move(listener)), replies_(std::move(replies)), thread_([this] { run(); }) {}

  ~ScriptedDaemon() {
    listener_.shutdown();
    thread_.join();
  }

 private:
  void run() {
    for (;;) {
      auto stream = listener_.accept();
      if (!stream) {
        return;
      }
      support::socket::LineReader reader(stream->fd());
      while (next_ < replies_.size()) {
        auto line = reader.read_line(sdk::kMaxReplyLineBytes);
        if (!line) {
          break;
        }
        answer(*line, *stream);
      }
    }
  }

  void answer(const std::string& request_line, const support::socket::Stream& stream) {
    const auto request = support::json::parse(request_line);
    fuzz::check(request && request->is_object() && request->contains("method"), "the client writes requests");
    const auto& method = request->at("method");
    const bool resume = method == "trusted_session_resume";
    if (resume) {
      const auto& args = request->at("args");
      fuzz::check(expected_ && args.at("resume_credential") == *expected_,
                  "a resume carries the credential last handed out");
    }
    const std::string& reply = replies_[next_++];
    if (resume || method == "trusted_session_begin") {
      // What the client keeps: a successful reply's non-empty credential text.
      auto response = sdk::daemon_response_from_text(reply);
      if (response && response->ok && response->result && response->result->is_object()) {
        auto found = response->result->find("resume_credential");
        if (found != response->result->end() && found->is_string() && !found->get<std::string>().empty()) {
          expected_ = found->get<std::string>();
        }
      }
    }
    (void)stream.write_all(reply + "\n");
  }

  support::socket::Listener listener_;
  std::vector<std::string> replies_;
  std::size_t next_ = 0;
  std::optional<std::string> expected_;
  std::thread thread_;
};

void run_session(std::string_view script) {
  std::vector<std::string> replies;
  for (std::size_t start = 0; start <= script.size() && replies.size() < 64;) {
    const auto end = std::min(script.find('\n', start), script.size());
    replies.emplace_back(script.substr(start, end - start));
    start = end + 1;
  }
  const std::string path = socket_folder() + "/d.sock";
  auto listener = support::socket::Listener::bind(path);
  fuzz::check(listener.has_value(), "the daemon socket binds");
  ScriptedDaemon daemon(std::move(*listener), std::move(replies));

  InstantClock clock;
  sdk::ServiceConnectionOptions connection{.clock = &clock};
  const sdk::TrustedSessionOptions options{"fuzz", sdk::SessionPermissionMode::standard, 60, 60, std::nullopt,
                                           std::nullopt};
  auto service = sdk::bind_service_session(path, options, sdk::DaemonClientKind::unknown, connection);
  if (!service) {
    return;
  }
  fuzz::accepted();
  auto call = sdk::DaemonRequest::with_method("trusted_session_call");
  call.name = "click";
  call.args = Value::object();
  for (int round = 0; round < 3; ++round) {
    (*service)->mark_broken();
    (void)(*service)->request(call);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::by_first_byte(data, size, {check_response, check_metadata, run_session});
}
