// The company's three replies that confirm a workspace notice ("/hosted/me", the session, the task
// page), each read as a lookup reply and then checked together: never a crash, and a confirmation only
// for records that name the reference's worker, session and task.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "workspace/notices.hpp"
#include "workspace/request_proxy.hpp"

namespace {

const velkor_tarvo::workspace::DeliveryRef kRef{"wk-" + std::string(32, 'a'), "ss-" + std::string(32, 'b'),
                                                "tk-" + std::string(32, 'c')};

// The input holds the three bodies separated by NUL bytes; the first byte's low bits pick a content type.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (parts.size() < 2) {
    const auto end = text.find('\0');
    if (end == std::string_view::npos) {
      break;
    }
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  static constexpr std::string_view kTypes[] = {"application/json", "application/json; charset=utf-8",
                                                "application/json ;x", "text/json"};
  const auto type = kTypes[data[0] % 4];
  const auto parts = split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  std::vector<support::json::Value> values;
  for (const auto part : parts) {
    velkor_tarvo::connection::CompanyResponse response;
    response.status = 200;
    response.content_type = std::string(type);
    response.bytes.assign(part.begin(), part.end());
    auto value = velkor_tarvo::workspace::read_workspace_json(response);
    if (value && data[0] % 4 >= 2)
      std::abort();  // the media type must be exactly application/json
    if (!value)
      return 0;
    values.push_back(std::move(*value));
  }
  if (values.size() != 3)
    return 0;
  (void)velkor_tarvo::workspace::verify_worker_identity(values[0], kRef.worker_id);
  const auto outcome = velkor_tarvo::workspace::confirm_delivery(kRef, values[0], values[1], values[2]);
  if (outcome && (!values[2].is_object() || values[2]["items"].size() != 1 ||
                  values[2]["items"][0]["task"]["id"] != kRef.task_id ||
                  values[1]["session"]["worker_id"] != kRef.worker_id))
    std::abort();
  return 0;
}
