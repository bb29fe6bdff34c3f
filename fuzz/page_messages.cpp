// Messages from pages and from a second launch. The first byte picks the reader:
//   0  a page's bridge message: written back it reads as the same token, command and body, and is
//      refused once over its size cap;
//   1  a channel argument ("__CHANNEL__:<id>"): the id written back reads as the same channel, and
//      the delivery script carries the message as an inert script literal;
//   2  the single-instance hand-over message: encoded again it decodes to the same arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_target.hpp"
#include "platform/bridge.hpp"
#include "platform/single_instance.hpp"
#include "support/json.hpp"

namespace {

using support::json::Value;

bool same_body(const platform::InvokeBody& a, const platform::InvokeBody& b) {
  if (a.index() != b.index()) {
    return false;
  }
  if (const auto* value = std::get_if<Value>(&a)) {
    return support::json::typed_equal(*value, std::get<Value>(b));
  }
  return std::get<std::vector<std::uint8_t>>(a) == std::get<std::vector<std::uint8_t>>(b);
}

void check_bridge_message(std::string_view text) {
  const auto message = platform::parse_bridge_message(text, platform::kDefaultMaxMessageBytes);
  if (!message) {
    return;
  }
  fuzz::accepted();
  Value written = {{"token", message->token}, {"cmd", message->command}};
  if (const auto* args = std::get_if<Value>(&message->body)) {
    written["args"] = *args;
  } else {
    written["bytes"] = std::get<std::vector<std::uint8_t>>(message->body);
  }
  const auto again = platform::parse_bridge_message(support::json::write_compact(written), platform::kDefaultMaxMessageBytes);
  fuzz::check(again && again->token == message->token && again->command == message->command &&
                  same_body(again->body, message->body),
              "a bridge message written back reads the same");
  fuzz::check(text.empty() || !platform::parse_bridge_message(text, text.size() - 1), "a message over the cap is refused");
  const auto reply = support::json::parse(platform::bridge_reply(true, Value(message->command)));
  fuzz::check(reply && reply->at("value") == message->command, "a reply carries its value");
}

void check_channel(std::string_view text) {
  const auto channel = platform::PageChannel::parse(text);
  if (!channel) {
    return;
  }
  fuzz::accepted();
  fuzz::check(channel->id() != 0, "channel ids start at 1");
  const auto again = platform::PageChannel::parse("__CHANNEL__:" + std::to_string(channel->id()));
  fuzz::check(again && again->id() == channel->id(), "a channel id written back reads the same");
  fuzz::check(text == "__CHANNEL__:" + std::to_string(channel->id()), "a channel has one spelling");
  const std::string script = channel->delivery_script(Value(std::string(text)));
  for (unsigned char c : script) {
    fuzz::check(c < 0x80 && c != '<', "a delivery script is inert ASCII");
  }
}

void check_instance_message(std::string_view text) {
  const auto message = platform::decode_instance_message(text);
  if (!message) {
    return;
  }
  fuzz::accepted();
  const auto again = platform::decode_instance_message(platform::encode_instance_message(*message));
  fuzz::check(again && again->args == message->args && again->working_directory == message->working_directory,
              "an instance message encoded again reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::by_first_byte(data, size, {check_bridge_message, check_channel, check_instance_message});
}
