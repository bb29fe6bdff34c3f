#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "support/json.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::shell {

enum class ArgType {
  text,
  boolean,
  u64,
  u8,
  optional_text,
  optional_boolean,
  byte_list,
  delivery_reference,
  page_channel,
};

// Reads one argument of a page call, with the framework's English error texts.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const platform::InvokeBody& body)
      : command_(command), body_(body) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  std::expected<std::uint8_t, std::string> u8(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  std::expected<std::vector<std::uint8_t>, std::string> byte_list(std::string_view key) const;
  std::expected<workspace::DeliveryRef, std::string> delivery_reference(std::string_view key) const;
  std::expected<platform::PageChannel, std::string> page_channel(std::string_view key) const;

 private:
  // The value under the key; the error when the key is missing or the body is raw bytes. A null
  // value counts as missing for required arguments.
  std::expected<const support::json::Value*, std::string> lookup(std::string_view key, bool optional) const;
  std::string invalid(std::string_view key, std::string_view problem) const;

  std::string_view command_;
  const platform::InvokeBody& body_;
};

}  // namespace velkor_tarvo::shell
