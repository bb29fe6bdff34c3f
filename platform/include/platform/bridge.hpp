#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/types.hpp"
#include "platform/webview.hpp"
#include "support/json.hpp"

namespace platform {

// The app's own origin: every embedded page is served under it.
inline constexpr std::string_view kAppScheme = "velkor";
inline constexpr std::string_view kAppOrigin = "velkor://localhost";

// "index.html" -> "velkor://localhost/index.html"; an absolute address is returned unchanged.
std::string app_url(std::string_view page);
// True when the address is served from the app's own assets (scheme and host match exactly).
bool is_app_origin(std::string_view url);

// A page message larger than this is refused before it is parsed.
inline constexpr std::size_t kDefaultMaxMessageBytes = 64 * 1024 * 1024;

// Who sent a page command. Taken from the view the message arrived on, never from the message.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;  // the view's address at the time of the call
};

// An argument object, or raw bytes when the page passed an ArrayBuffer or typed array.
using InvokeBody = std::variant<support::json::Value, std::vector<std::uint8_t>>;

// Answers one page call. Thread-safe; the first answer wins and later ones are dropped. A responder
// dropped without an answer leaves the page's promise pending.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(support::json::Value value) = 0;
  // Rejects the page's promise with this value (for the product: a JSON string).
  virtual void reject(support::json::Value error) = 0;
  // Resolves with a reply already written as one JSON value's text, so that a large reply is not
  // parsed back into a value first. A responder that cannot pass text on parses it.
  virtual void resolve_json_text(std::string text);
};

struct Invoke {
  std::string command;
  InvokeBody body;
  Caller caller;
  std::shared_ptr<Webview> webview;
  std::shared_ptr<Responder> responder;
};

// Decides whether a call may reach the command handler; a refused call is rejected with
// "Command <name> not allowed by ACL".
using CommandAuthorizer = std::function<bool(const Invoke&)>;
// Returns false for an unknown command; the call is then rejected with "Command <name> not found".
using CommandHandler = std::function<bool(Invoke)>;

std::string command_not_allowed_text(std::string_view command);
std::string command_not_found_text(std::string_view command);

// A callback channel a page opened with __VELKOR_IPC__.channel(cb); its id travels as an argument
// text of the form "__CHANNEL__:<decimal id>".
class PageChannel {
 public:
  static std::optional<PageChannel> parse(std::string_view text);
  std::uint64_t id() const { return id_; }
  // Delivers one message to the page's callback; fails when the view is gone.
  Result<void> send(Webview& webview, const support::json::Value& message) const;
  // The script that delivers the message (what send evaluates).
  std::string delivery_script(const support::json::Value& message) const;

 private:
  explicit PageChannel(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

// The script injected at document start (top frame) that gives pages __VELKOR_IPC__.invoke(command,
// args) -> Promise and __VELKOR_IPC__.channel(callback) -> id. `token` ties messages to this view.
std::string bridge_script(std::string_view token);

// The message format between the script above and the backend, kept here so both backends and the
// tests read it the same way.
struct BridgeMessage {
  std::string token;
  std::string command;
  InvokeBody body;
};
// Parses one page message (JSON text). Fails on a malformed message or one over `max_bytes`.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::size_t max_bytes);
// The reply text the script turns into a resolved or rejected promise.
std::string bridge_reply(bool ok, const support::json::Value& value);
// The resolved reply around a value already written as JSON text. The text is wrapped where it lies
// when it has the room: a reply of a hundred megabytes is not copied for nineteen bytes of envelope.
std::string bridge_reply_with_text(std::string value_text);

}  // namespace platform
