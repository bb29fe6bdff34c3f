#include "platform/single_instance.hpp"

#include <string>

#include "support/json.hpp"
#include "support/socket.hpp"

namespace platform {

Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier) {
  const std::string name = std::string(identifier) + ".instance.sock";
  auto folder = support::socket::user_runtime_dir();
  if (!folder) {
    return fail(folder.error());
  }
  auto path = *folder / name;
  // A socket address holds only so many bytes: a deep runtime folder falls back to a short one.
  if (path.native().size() > support::socket::kMaxPathBytes) {
    auto short_folder = support::socket::user_private_dir();
    if (!short_folder) {
      return fail(short_folder.error());
    }
    path = *short_folder / name;
    if (path.native().size() > support::socket::kMaxPathBytes) {
      return fail("the single-instance socket name is too long: " + path.string());
    }
  }
  return path;
}

std::string encode_instance_message(const InstanceMessage& message) {
  support::json::Value value = support::json::Value::object();
  value["args"] = message.args;
  value["cwd"] = message.working_directory;
  return support::json::write_compact(value);
}

Result<InstanceMessage> decode_instance_message(std::string_view text) {
  auto parsed = support::json::parse(text);
  if (!parsed || !parsed->is_object()) {
    return fail("malformed instance message");
  }
  const auto args = parsed->find("args");
  const auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) {
    return fail("malformed instance message");
  }
  InstanceMessage message;
  for (const auto& arg : *args) {
    if (!arg.is_string()) {
      return fail("malformed instance message");
    }
    message.args.push_back(arg.get<std::string>());
  }
  message.working_directory = cwd->get<std::string>();
  return message;
}

InstanceLineReader::Outcome InstanceLineReader::add(std::string_view bytes) {
  const auto scanned = bytes_.size();
  bytes_.append(bytes);
  const auto newline = bytes_.find('\n', scanned);
  if (newline == std::string::npos) {
    return bytes_.size() > max_bytes_ ? Outcome::refused : Outcome::more;
  }
  if (newline > max_bytes_) {
    return Outcome::refused;
  }
  line_ = bytes_.substr(0, newline);
  if (!line_.empty() && line_.back() == '\r') {
    line_.pop_back();
  }
  return Outcome::line;
}

InstanceLineReader::Outcome InstanceLineReader::end() {
  if (bytes_.empty() || bytes_.size() > max_bytes_) {
    return Outcome::refused;
  }
  line_ = std::move(bytes_);
  bytes_.clear();
  return Outcome::line;
}

}  // namespace platform
