#include "workspace/request_proxy.hpp"

#include <algorithm>
#include <optional>

#include "support/json.hpp"
#include "support/memory.hpp"
#include "workspace/request_check.hpp"
#include "workspace/service.hpp"
#include "workspace/texts.hpp"
#include "workspace/workspace_connection.hpp"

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

namespace {

void append_reply_head(std::string& out, std::uint16_t status, std::string_view content_type) {
  out += "{\"status\":";
  out += std::to_string(status);
  out += ",\"content_type\":";
  support::json::append_compact(out, support::json::Value(content_type));
  out += ",\"bytes\":[";
}

void close_reply(std::string& out) {
  // The last comma after the numbers, or the opening bracket when there were none.
  if (out.back() == ',') {
    out.back() = ']';
  } else {
    out += ']';
  }
  out += '}';
}

// Writes the page's reply while the body arrives, holding room in the budget for its whole text:
// four characters a byte at most, for the announced length or else the largest body allowed, with
// room to spare for the head and for the envelope the answer is wrapped in on its way to the page.
class ReplyWriter {
 public:
  explicit ReplyWriter(ByteBudget& budget) : budget_(budget) {}

  connection::BodySink sink() {
    return connection::BodySink{
        [this](std::uint16_t status, std::string_view content_type, std::optional<std::uint64_t> length) {
          const auto body = std::min<std::uint64_t>(length.value_or(connection::kWorkspaceResponseLimit),
                                                    connection::kWorkspaceResponseLimit);
          const auto room = body * 4 + content_type.size() * 6 + 96;
          lease_.reset();
          text_.clear();
          lease_.emplace(budget_.acquire(room));
          support::memory::reserve_large_text(text_, room);
          append_reply_head(text_, status, content_type);
          return true;
        },
        [this](std::span<const std::uint8_t> piece) {
          support::json::append_byte_elements(text_, piece);
          return true;
        }};
  }

  std::string finish() {
    close_reply(text_);
    return std::move(text_);
  }

 private:
  ByteBudget& budget_;
  std::optional<ByteBudget::Lease> lease_;
  std::string text_;
};

}  // namespace

void append_workspace_reply(std::string& out, const connection::CompanyResponse& response) {
  append_reply_head(out, response.status, response.content_type);
  support::json::append_byte_elements(out, response.bytes);
  close_reply(out);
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
  ReplyWriter writer(budget);
  auto sink = writer.sink();
  connection::CompanyRequest outgoing;
  outgoing.method = request.method;
  outgoing.address = std::move(*address);
  outgoing.bearer = connection.access.clone();
  outgoing.headers.emplace_back("accept", request.accept);
  if (request.body) {
    outgoing.headers.emplace_back("content-type", "application/json");
    outgoing.body = *request.body;
  }
  outgoing.sink = &sink;
  auto response = connection::read_company_response(*connection.client, std::move(outgoing),
                                                    connection::kWorkspaceResponseLimit, stop);
  if (!response) {
    return sentence(response.error());
  }
  if (!is_current(connection.generation)) {
    return sentence(kConnectionCancelled);
  }
  return writer.finish();
}

services::Answer<support::json::Value> workspace_get_json(WorkspaceState& state,
                                                          connection::ConnectionState& connection_state,
                                                          const WorkspaceConnection& connection,
                                                          std::string_view path, std::stop_token stop) {
  auto before =
      current_workspace_connection(state, connection_state, connection.generation, connection.nonce);
  if (!before) {
    return sentence(before.error());
  }
  auto address = check_workspace_request(before->origin, path, "GET", std::nullopt);
  if (!address) {
    return sentence(address.error());
  }
  connection::CompanyRequest lookup;
  lookup.address = std::move(*address);
  lookup.bearer = before->access.clone();
  lookup.headers.emplace_back("accept", "application/json");
  lookup.timeout = kWorkspaceLookupTimeout;
  auto response = connection::read_company_response(*before->client, std::move(lookup),
                                                    connection::kWorkspaceJsonLimit, std::move(stop));
  if (!response) {
    return sentence(response.error());
  }
  if (auto after =
          current_workspace_connection(state, connection_state, connection.generation, connection.nonce);
      !after) {
    return sentence(after.error());
  }
  return read_workspace_json(*response);
}

services::Answer<support::json::Value> read_workspace_json(const connection::CompanyResponse& response) {
  const std::string_view content_type = response.content_type;
  // The media type up to the first ";", untrimmed.
  if (response.status != 200 || content_type.substr(0, content_type.find(';')) != "application/json") {
    return sentence(kDeliveryUnverified);
  }
  const std::string_view body(reinterpret_cast<const char*>(response.bytes.data()), response.bytes.size());
  auto value = support::json::parse(body, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    return sentence(kDeliveryUnverified);
  }
  return std::move(*value);
}

}  // namespace velkor_tarvo::workspace
