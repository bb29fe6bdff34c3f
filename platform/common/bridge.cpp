#include "platform/bridge.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Captures what it needs at document start so that later page code cannot redirect the bridge. A
// document of any other origin never sees the bridge or its token.
constexpr std::string_view kBridgeScriptHead = R"JS((function () {
  if (window.top !== window || window.__VELKOR_IPC__) return;
  if (location.protocol !== "velkor:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.velkorIpc;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse;
  var channels = new Map();
  var nextChannel = 1;
  var token = )JS";

constexpr std::string_view kBridgeScriptTail = R"JS(;
  function invoke(command, args) {
    var message = { token: token, cmd: String(command) };
    if (args instanceof ArrayBuffer) {
      message.bytes = Array.from(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    var text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then(function (reply) {
      var answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function channel(callback) {
    var id = nextChannel++;
    channels.set(id, callback);
    return "__CHANNEL__:" + id;
  }
  function deliver(id, message) {
    var callback = channels.get(id);
    if (callback) callback(message);
  }
  Object.defineProperty(window, "__VELKOR_IPC__", {
    value: Object.freeze({ invoke: invoke, channel: channel, deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();)JS";

}  // namespace

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::optional<PageChannel> PageChannel::parse(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) {
    return std::nullopt;
  }
  text.remove_prefix(kChannelPrefix.size());
  if (text.empty() || text.front() == '0' || text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return PageChannel(id);
}

std::string PageChannel::delivery_script(const support::json::Value& message) const {
  return "window.__VELKOR_IPC__&&window.__VELKOR_IPC__.deliver(" + std::to_string(id_) + "," +
         support::json::write_script_literal(message) + ");";
}

Result<void> PageChannel::send(Webview& webview, const support::json::Value& message) const {
  return webview.evaluate_script(delivery_script(message));
}

std::string bridge_script(std::string_view token) {
  std::string script(kBridgeScriptHead);
  script += support::json::write_script_literal(support::json::Value(std::string(token)));
  script += kBridgeScriptTail;
  return script;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    return fail("IPC message of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(max_bytes) + " bytes");
  }
  auto parsed = support::json::parse(text);
  if (!parsed) {
    return fail("malformed IPC message: " + parsed.error().message);
  }
  const auto& value = *parsed;
  if (!value.is_object()) {
    return fail("malformed IPC message: not an object");
  }
  const auto token = value.find("token");
  const auto command = value.find("cmd");
  if (token == value.end() || !token->is_string() || command == value.end() || !command->is_string()) {
    return fail("malformed IPC message: token and cmd must be strings");
  }
  BridgeMessage message;
  message.token = token->get<std::string>();
  message.command = command->get<std::string>();

  const auto args = value.find("args");
  const auto bytes = value.find("bytes");
  if ((args == value.end()) == (bytes == value.end())) {
    return fail("malformed IPC message: exactly one of args and bytes is expected");
  }
  if (args != value.end()) {
    message.body = *args;
    return message;
  }
  if (!bytes->is_array()) {
    return fail("malformed IPC message: bytes must be an array");
  }
  std::vector<std::uint8_t> raw;
  raw.reserve(bytes->size());
  for (const auto& byte : *bytes) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      return fail("malformed IPC message: bytes must be integers from 0 to 255");
    }
    raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  message.body = std::move(raw);
  return message;
}

std::string bridge_reply(bool ok, const support::json::Value& value) {
  support::json::Value reply = support::json::Value::object();
  reply["ok"] = ok;
  reply[ok ? "value" : "error"] = value;
  return support::json::write_compact(reply);
}

std::string bridge_reply_with_text(std::string value_text) {
  // The members in the order bridge_reply writes them.
  constexpr std::string_view kHead = R"({"ok":true,"value":)";
  const std::size_t size = kHead.size() + value_text.size() + 1;
  if (value_text.capacity() < size) {
    std::string reply;
    reply.reserve(size);
    reply += kHead;
    reply += value_text;
    reply += '}';
    return reply;
  }
  value_text.insert(0, kHead);
  value_text += '}';
  return value_text;
}

void Responder::resolve_json_text(std::string text) {
  auto value = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    reject(support::json::Value("malformed reply"));
    return;
  }
  resolve(std::move(*value));
}

}  // namespace platform
