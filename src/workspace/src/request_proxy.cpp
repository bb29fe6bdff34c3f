#include "workspace/request_proxy.hpp"

#include <algorithm>

#include "support/json.hpp"
#include "workspace/request_check.hpp"
#include "workspace/service.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

using services::sentence;

ByteBudget::Lease ByteBudget::acquire(std::size_t size) {
  size = std::min(size, cap_);
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return held_ + size <= cap_; });
  held_ += size;
  return Lease(this, size);
}

std::size_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ByteBudget::release(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    held_ -= size;
  }
  room_.notify_all();
}

void append_workspace_reply(std::string& out, const connection::CompanyResponse& response) {
  out += "{\"status\":";
  out += std::to_string(response.status);
  out += ",\"content_type\":";
  support::json::append_compact(out, support::json::Value(response.content_type));
  out += ",\"bytes\":";
  support::json::append_byte_array(out, response.bytes);
  out += '}';
}

services::Answer<std::string> proxy_workspace_request(const WorkspaceConnection& connection,
                                                      const WorkspaceRequest& request,
                                                      const std::function<bool(std::uint64_t)>& is_current,
                                                      ByteBudget& budget, std::stop_token stop) {
  if (!connection.ready || connection.nonce != request.nonce || !connection.client) {
    return sentence(kConnectionCancelled);
  }
  if (request.accept != "application/json" && request.accept != "application/octet-stream") {
    return sentence(kWorkspaceRequestInvalid);
  }
  std::optional<std::string_view> body;
  if (request.body) {
    body = *request.body;
  }
  auto address = check_workspace_request(connection.origin, request.path, request.method, body);
  if (!address) {
    return sentence(address.error());
  }
  connection::CompanyRequest outgoing;
  outgoing.method = request.method;
  outgoing.address = std::move(*address);
  outgoing.bearer = connection.access.clone();
  outgoing.headers.emplace_back("accept", request.accept);
  if (request.body) {
    outgoing.headers.emplace_back("content-type", "application/json");
    outgoing.body = *request.body;
  }
  auto response = connection::read_company_response(*connection.client, std::move(outgoing),
                                                    connection::kWorkspaceResponseLimit, stop);
  if (!response) {
    return sentence(response.error());
  }
  if (!is_current(connection.generation)) {
    return sentence(kConnectionCancelled);
  }
  // At most four characters a byte ("255,") beside the body itself.
  const auto text_size = response->bytes.size() * 4 + response->content_type.size() * 6 + 64;
  const auto lease = budget.acquire(response->bytes.size() + text_size);
  std::string reply;
  reply.reserve(text_size);
  append_workspace_reply(reply, *response);
  return reply;
}

}  // namespace velkor_tarvo::workspace
