#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace platform {

// The per-user socket "<identifier>.instance.sock" in the user's private runtime folder.
Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier);

// The hand-over message of a second launch: its arguments and working directory.
struct InstanceMessage {
  std::vector<std::string> args;
  std::string working_directory;
};
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view text);

// Gathers one hand-over line from a launch's bytes as they come, so that one reader can serve many
// launches at once: the line through its "\n" (dropped, with one "\r" before it), or what came before
// the end of the stream; nothing past `max_bytes`.
class InstanceLineReader {
 public:
  enum class Outcome { line, more, refused };

  explicit InstanceLineReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  // More bytes of the stream: `line` once the line is whole, `refused` once it is over the cap.
  Outcome add(std::string_view bytes);
  // The stream ended: `line` when bytes came before it, else `refused`.
  Outcome end();
  // The line, once an outcome said so.
  const std::string& line() const { return line_; }

 private:
  std::size_t max_bytes_;
  std::string bytes_;
  std::string line_;
};

}  // namespace platform
