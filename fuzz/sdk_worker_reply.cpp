// Private worker reply reader: a reply line is refused, or reads to a ChannelResponse that, written
// back as an object and as an array of its fields, reads again to the same values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovro_driver_sdk/private_worker.hpp"

namespace {

using namespace ovro_driver_sdk;
using support::json::Value;

bool same(const ChannelResponse& a, const ChannelResponse& b) {
  return a.protocol_version == b.protocol_version && a.request_id == b.request_id &&
         a.generation == b.generation && a.ok == b.ok && a.completion == b.completion && a.error == b.error &&
         a.error_code == b.error_code && support::json::typed_equal(a.result, b.result);
}

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto response = channel_response_from_text(text);
  if (!response)
    return 0;
  const Value completion(std::string(to_string(response->completion)));
  Value object = {{"protocol_version", response->protocol_version},
                  {"request_id", response->request_id},
                  {"generation", response->generation},
                  {"ok", response->ok},
                  {"completion", completion},
                  {"result", response->result},
                  {"error", optional_text(response->error)},
                  {"error_code", optional_text(response->error_code)}};
  const auto again = channel_response_from_text(support::json::write_compact(object));
  if (!again || !same(*again, *response))
    std::abort();
  Value array = Value::array({object["protocol_version"], object["request_id"], object["generation"],
                              object["ok"], Value{{to_string(response->completion), nullptr}},
                              object["result"], object["error"], object["error_code"]});
  const auto from_array = channel_response_from_text(support::json::write_compact(array));
  if (!from_array || !same(*from_array, *response))
    std::abort();
  return 0;
}
