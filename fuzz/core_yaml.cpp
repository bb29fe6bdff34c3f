// Fuzzes the strict YAML tree. A document that reads, written back as flow text, reads again into a
// tree that writes the same text: scalars keep their meaning, collections their order and repeats. A
// byte-order mark in front of a document changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_core/yaml_node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace yaml = ovro_driver_core::yaml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = yaml::parse_document(text);
  if (!first) {
    core_fuzz::check(!first.error().message.empty());
    return 0;
  }
  if (!*first) {
    return 0;
  }
  const std::string written = yaml::write_flow(**first);
  auto second = yaml::parse_document(written);
  core_fuzz::check(second.has_value() && second->has_value());
  core_fuzz::check(yaml::write_flow(**second) == written);
  if (!text.starts_with("\xEF\xBB\xBF")) {
    auto marked = yaml::parse_document("\xEF\xBB\xBF" + std::string(text));
    core_fuzz::check(marked.has_value() && marked->has_value() && yaml::write_flow(**marked) == written);
  }
  return 0;
}
