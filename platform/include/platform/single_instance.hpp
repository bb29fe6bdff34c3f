#pragma once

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

}  // namespace platform
