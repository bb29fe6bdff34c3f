// The page's reply to a workspace call, written as the company response arrives (head, body pieces,
// close): it reads back as one JSON object with the status, the content type and every body byte, in
// order, however the body was cut into pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "support/json.hpp"
#include "workspace/request_proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  velkor_tarvo::connection::CompanyResponse response;
  response.status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::size_t type_size = std::min<std::size_t>(data[2], size - 3);
  response.content_type = velkor_tarvo::connection::company_content_type(
      std::string_view(reinterpret_cast<const char*>(data + 3), type_size));
  response.bytes.assign(data + 3 + type_size, data + size);

  std::string text;
  velkor_tarvo::workspace::append_workspace_reply_head(text, response.status, response.content_type);
  // The pieces as a stream may deliver them: their size follows from the status bytes.
  const std::size_t piece = 1 + data[1] % 64;
  for (std::size_t at = 0; at < response.bytes.size(); at += piece) {
    support::json::append_byte_elements(
        text, std::span(response.bytes).subspan(at, std::min(piece, response.bytes.size() - at)));
  }
  velkor_tarvo::workspace::close_workspace_reply(text);
  const auto value = support::json::parse(text);
  if (!value || !value->is_object() || value->size() != 3 || (*value)["status"] != response.status ||
      (*value)["content_type"] != response.content_type || !(*value)["bytes"].is_array() ||
      (*value)["bytes"].size() != response.bytes.size())
    std::abort();
  for (std::size_t i = 0; i < response.bytes.size(); ++i) {
    if ((*value)["bytes"][i] != response.bytes[i])
      std::abort();
  }
  // Members in the order the page reads them.
  if (!text.starts_with("{\"status\":") || text.find(",\"content_type\":") == std::string::npos)
    std::abort();
  return 0;
}
