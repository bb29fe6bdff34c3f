// Remote daemon reply judgement: a carrier's reply, built from the input's JSON fields, is judged by
// identity first, then completion, then success, and nothing else decides the outcome.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovro_driver_sdk/remote_daemon.hpp"

namespace {

using namespace ovro_driver_sdk;
using support::json::Value;

std::optional<std::string> text_of(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// The input only chooses the reply's fields: a key of another kind than the field keeps the default.
bool flag_of(const Value& object, const char* key, bool otherwise) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

unsigned version_of(const Value& object) {
  auto it = object.find("version");
  return it != object.end() && it->is_number_unsigned() ? it->get<unsigned>() : 1U;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = support::json::parse(text);
  if (!parsed || !parsed->is_object())
    return 0;
  const Value& input = *parsed;
  RemoteEnvelope envelope;
  envelope.request_id = "6f1c0d7e-2b4a-4c8e-9f3d-1a2b3c4d5e6f";
  envelope.operation = text_of(input, "operation").value_or("call");
  envelope.name = text_of(input, "name");
  RemoteReply reply;
  reply.request_id =
      flag_of(input, "same_id", true) ? envelope.request_id : text_of(input, "request_id").value_or("");
  reply.error = text_of(input, "error");
  reply.error_code = text_of(input, "error_code");
  if (auto it = input.find("result"); it != input.end())
    reply.result = *it;
  reply.version = version_of(input);
  reply.ok = flag_of(input, "ok", false);
  reply.completed = flag_of(input, "completed", false);
  const RemoteReply kept = reply;

  const auto judged = judge_remote_reply(envelope, std::move(reply));
  const bool identity = kept.version == 1 && kept.request_id == envelope.request_id;
  if (!identity) {
    if (judged || judged.error().message != "remote Driver response identity mismatch")
      std::abort();
    return 0;
  }
  if (!kept.completed) {
    if (judged || judged.error().kind != DriverErrorKind::uncompleted ||
        judged.error().message != kept.error.value_or("remote completion is unknown"))
      std::abort();
    return 0;
  }
  if (kept.ok) {
    if (!judged || !support::json::typed_equal(*judged, kept.result.value_or(Value(nullptr))))
      std::abort();
    return 0;
  }
  if (judged || judged.error().kind != DriverErrorKind::request_failed ||
      judged.error().subject != envelope.name.value_or(envelope.operation) ||
      judged.error().code != kept.error_code.value_or(""))
    std::abort();
  return 0;
}
