#include "workspace/request_proxy.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/memory.hpp"
#include "workspace/request_check.hpp"
#include "workspace/service.hpp"
#include "workspace/texts.hpp"
#include "workspace/workspace_connection.hpp"

namespace velkor_tarvo::workspace {

using services::sentence;

namespace {

// How often a call waiting for room asks whether it is still wanted (its connection still current).
constexpr std::chrono::milliseconds kRoomRecheck{50};

// A reply text up to this size grows with its room; a larger one takes its whole address space.
constexpr std::size_t kSmallReplyText = std::size_t{1} << 20;

}  // namespace

ByteBudget::Lease ByteBudget::open(std::size_t most) {
  std::lock_guard lock(mutex_);
  holders_.push_back(Holder{0, std::min(most, cap_)});
  return Lease(this, std::prev(holders_.end()));
}

// Whether `who` may hold `size` bytes: the others as they are, and then, taking the calls that hold
// room smallest need first, each could grow to its most with the room the earlier ones gave back.
bool ByteBudget::can_hold(std::list<Holder>::const_iterator who, std::size_t size) const {
  const std::size_t total = held_ - who->held + size;
  if (total > cap_) {
    return false;
  }
  std::vector<std::pair<std::size_t, std::size_t>> needs;  // need, held
  needs.reserve(holders_.size());
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    const std::size_t held = it == who ? size : it->held;
    if (held > 0) {
      needs.emplace_back(it->most > held ? it->most - held : 0, held);
    }
  }
  std::ranges::sort(needs);
  std::size_t free = cap_ - total;
  for (const auto& [need, held] : needs) {
    if (need > free) {
      return false;
    }
    free += held;
  }
  return true;
}

std::optional<std::size_t> ByteBudget::grow(Lease& lease, std::size_t needed, std::size_t wanted,
                                            std::stop_token stop, const std::function<bool()>& still_wanted) {
  const auto who = lease.holder_;
  std::unique_lock lock(mutex_);
  needed = std::min(needed, cap_);
  if (needed <= who->held) {
    return who->held;
  }
  who->most = std::max(who->most, needed);
  while (!can_hold(who, needed)) {
    if (room_.wait_for(lock, stop, kRoomRecheck, [&] { return can_hold(who, needed); })) {
      break;
    }
    if (stop.stop_requested()) {
      return std::nullopt;
    }
    lock.unlock();
    const bool wanted_still = still_wanted();
    lock.lock();
    if (!wanted_still) {
      return std::nullopt;
    }
  }
  wanted = std::min(wanted, who->most);
  const std::size_t size = wanted > needed && can_hold(who, wanted) ? wanted : needed;
  held_ += size - who->held;
  who->held = size;
  return size;
}

std::size_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ByteBudget::release(std::list<Holder>::iterator holder) {
  {
    std::lock_guard lock(mutex_);
    held_ -= holder->held;
    holders_.erase(holder);
  }
  room_.notify_all();
}

void append_workspace_reply_head(std::string& out, std::uint16_t status, std::string_view content_type) {
  out += "{\"status\":";
  out += std::to_string(status);
  out += ",\"content_type\":";
  support::json::append_compact(out, support::json::Value(content_type));
  out += ",\"bytes\":[";
}

void close_workspace_reply(std::string& out) {
  // The last comma after the numbers, or the opening bracket when there were none.
  if (out.back() == ',') {
    out.back() = ']';
  } else {
    out += ']';
  }
  out += '}';
}

namespace {

// Writes the page's reply while the body arrives, four characters a byte at most, with room to spare
// for the head and for the envelope the answer is wrapped in on its way to the page. Room is taken
// from the budget as the text grows, doubling each time. The text of an announced body, or of one that
// has outgrown a small reply, gets its whole address space at once: memory comes only as it is
// written, and the text is never copied to grow.
class ReplyWriter {
 public:
  ReplyWriter(ByteBudget& budget, std::stop_token stop, std::function<bool()> current)
      : budget_(budget), stop_(std::move(stop)), current_(std::move(current)) {}

  connection::BodySink sink() {
    return connection::BodySink{
        [this](std::uint16_t status, std::string_view content_type, std::optional<std::uint64_t> length) {
          const auto head_room = content_type.size() * 6 + 96;
          const auto body = std::min<std::uint64_t>(length.value_or(connection::kWorkspaceResponseLimit),
                                                    connection::kWorkspaceResponseLimit);
          lease_.reset();
          room_ = 0;
          text_ = std::string();
          most_ = body * 4 + head_room;
          lease_.emplace(budget_.open(most_));
          if (length) {
            support::memory::reserve_large_text(text_, most_);
          }
          if (!room_for(head_room)) {
            return false;
          }
          append_workspace_reply_head(text_, status, content_type);
          return true;
        },
        [this](std::span<const std::uint8_t> piece) {
          if (!room_for(text_.size() + piece.size() * 4 + 2)) {
            return false;
          }
          support::json::append_byte_elements(text_, piece);
          return true;
        }};
  }

  // The reply ended while waiting for room because its connection was no longer current.
  bool cancelled() const { return cancelled_; }

  std::string finish() {
    close_workspace_reply(text_);
    return std::move(text_);
  }

 private:
  bool room_for(std::size_t size) {
    if (size <= room_) {
      return true;
    }
    auto room = budget_.grow(*lease_, size, std::max(size, room_ * 2), stop_, current_);
    if (!room) {
      cancelled_ = !stop_.stop_requested();
      return false;
    }
    room_ = *room;
    if (text_.capacity() < size) {
      support::memory::reserve_large_text(text_, size > kSmallReplyText ? most_ : room_);
    }
    return true;
  }

  ByteBudget& budget_;
  std::stop_token stop_;
  std::function<bool()> current_;
  std::optional<ByteBudget::Lease> lease_;
  std::size_t most_ = 0;
  std::size_t room_ = 0;
  std::string text_;
  bool cancelled_ = false;
};

}  // namespace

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
  ReplyWriter writer(budget, stop, [&] { return is_current(connection.generation); });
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
    return sentence(writer.cancelled() ? std::string(kConnectionCancelled) : response.error());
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
