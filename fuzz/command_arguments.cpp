// What pages pass to commands, and hot-key texts. The first byte picks the reader:
//   0  a hot-key text: its canonical text reads back to the same hot key;
//   1  a shortcut label: the label written back from its hot key reads the same, and the hot key's
//      canonical text is one the platform reads;
//   2  a command's arguments as JSON, 3 as raw bytes: every argument of every command that reads
//      is written back under its key and reads the same; a refusal names the key and the command.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "notch/shortcut.hpp"
#include "platform/shortcut.hpp"
#include "shell/commands.hpp"
#include "support/json.hpp"

namespace {

namespace shell = velkor_tarvo::shell;
using support::json::Value;

void check_hot_key(std::string_view text) {
  const auto hot_key = platform::parse_hot_key(text);
  if (!hot_key) {
    return;
  }
  fuzz::accepted();
  const std::string canonical = platform::to_string(*hot_key);
  const auto again = platform::parse_hot_key(canonical);
  fuzz::check(again && *again == *hot_key, "a hot key's canonical text reads back");
}

// "KeyK" -> "K", "Digit1" -> "1"; Space and F1-F12 are written as they are.
std::string label_of(const platform::HotKey& hot_key) {
  std::string label;
  for (auto [bit, name] : {std::pair{platform::kCtrl, "Ctrl"}, std::pair{platform::kAlt, "Alt"},
                           std::pair{platform::kShift, "Shift"}, std::pair{platform::kSuper, "Super"}}) {
    if ((hot_key.modifiers & bit) != 0) {
      label.append(name).append("+");
    }
  }
  std::string_view key = hot_key.key;
  if (key.starts_with("Key")) {
    key.remove_prefix(3);
  } else if (key.starts_with("Digit")) {
    key.remove_prefix(5);
  }
  return label.append(key);
}

void check_shortcut_label(std::string_view label) {
  const auto hot_key = velkor_tarvo::shortcut::parse_shortcut_label(label);
  if (!hot_key) {
    return;
  }
  fuzz::accepted();
  fuzz::check(hot_key->modifiers != 0, "a shortcut has a modifier");
  const auto again = velkor_tarvo::shortcut::parse_shortcut_label(label_of(*hot_key));
  fuzz::check(again && *again == *hot_key, "a shortcut label written back reads the same");
  const auto platform_key = platform::parse_hot_key(platform::to_string(*hot_key));
  fuzz::check(platform_key && *platform_key == *hot_key, "the platform reads a shortcut's hot key");
}

// Reads one argument; on success answers the value written back as the page would pass it.
std::expected<Value, std::string> read_argument(const shell::ArgumentReader& reader, const shell::ArgumentRule& rule) {
  auto written = [](const auto& read, auto&& write) -> std::expected<Value, std::string> {
    if (!read) {
      return std::unexpected(read.error());
    }
    return write(*read);
  };
  auto same = [](const auto& value) { return Value(value); };
  auto optional = [](const auto& value) { return value ? Value(*value) : Value(nullptr); };
  switch (rule.type) {
    case shell::ArgType::text:
      return written(reader.text(rule.key), same);
    case shell::ArgType::boolean:
      return written(reader.boolean(rule.key), same);
    case shell::ArgType::u64:
      return written(reader.u64(rule.key), same);
    case shell::ArgType::u8:
      return written(reader.u8(rule.key), [](std::uint8_t n) { return Value(unsigned{n}); });
    case shell::ArgType::optional_text:
      return written(reader.optional_text(rule.key), optional);
    case shell::ArgType::optional_boolean:
      return written(reader.optional_boolean(rule.key), optional);
    case shell::ArgType::byte_list:
      return written(reader.byte_list(rule.key), same);
    case shell::ArgType::delivery_reference:
      return written(reader.delivery_reference(rule.key), [](const auto& ref) {
        return Value{{"worker_id", ref.worker_id}, {"session_id", ref.session_id}, {"task_id", ref.task_id}};
      });
    case shell::ArgType::page_channel:
      return written(reader.page_channel(rule.key),
                     [](const auto& channel) { return Value("__CHANNEL__:" + std::to_string(channel.id())); });
  }
  fuzz::fail("every argument type is read");
}

void check_arguments(const platform::InvokeBody& body) {
  for (const auto& command : shell::command_table()) {
    const shell::ArgumentReader reader(command.name, body);
    for (const auto& rule : command.args()) {
      const auto value = read_argument(reader, rule);
      if (!value) {
        fuzz::check(value.error().starts_with("invalid args `" + std::string(rule.key) + "` for command `" +
                                              std::string(command.name) + "`: "),
                    "a refusal names the key and the command");
        continue;
      }
      fuzz::accepted();
      const platform::InvokeBody rewritten = Value{{std::string(rule.key), *value}};
      const auto again = read_argument(shell::ArgumentReader(command.name, rewritten), rule);
      fuzz::check(again && support::json::typed_equal(*again, *value), "an argument written back reads the same");
    }
  }
}

void check_json_arguments(std::string_view text) {
  if (auto value = support::json::parse(text)) {
    check_arguments(platform::InvokeBody(std::move(*value)));
  }
}

void check_byte_arguments(std::string_view bytes) {
  check_arguments(platform::InvokeBody(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::by_first_byte(data, size, {check_hot_key, check_shortcut_label, check_json_arguments, check_byte_arguments});
}
