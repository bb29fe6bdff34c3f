#include "folder_relay.hpp"

#include <nlohmann/json.hpp>

namespace fake_company {
namespace {

using nlohmann::json;

Reply bad_request() {
  return Reply::json(400, R"({"error":"invalid_request"})");
}

}  // namespace

void FolderRelay::configure(FolderRelayScenario scenario) {
  std::lock_guard lock(mutex_);
  scenario_ = std::move(scenario);
}

std::optional<Reply> FolderRelay::handle(const std::string& path,
                                         const std::optional<std::string>& authorization,
                                         const std::string& body) {
  if (path == "/hosted/desktop/files/pair") {
    return pair(body);
  }
  std::string token;
  {
    std::lock_guard lock(mutex_);
    token = scenario_.device_token;
  }
  if (path != "/hosted/desktop/files/poll" && path != "/hosted/desktop/files/completed") {
    return std::nullopt;
  }
  if (authorization != "Bearer " + token) {
    return Reply::json(401, R"({"error":"unauthorized"})");
  }
  return path == "/hosted/desktop/files/poll" ? poll(body) : completed(body);
}

Reply FolderRelay::pair(const std::string& body) {
  const auto request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("pairing_code") || !request["pairing_code"].is_string()) {
    return bad_request();
  }
  std::lock_guard lock(mutex_);
  if (!scenario_.enabled) {
    return Reply::json(403, R"({"error":"folder_access_disabled"})");
  }
  return Reply::json(200, json{{"device_id", scenario_.device_id},
                               {"device_token", scenario_.device_token},
                               {"origin", scenario_.origin},
                               {"company_id", scenario_.company_id},
                               {"worker_id", scenario_.worker_id},
                               {"standing", nullptr}}
                              .dump());
}

Reply FolderRelay::poll(const std::string& body) {
  const auto request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("folders") || !request["folders"].is_array() ||
      !request.contains("wait_ms") || !request["wait_ms"].is_number_unsigned()) {
    return bad_request();
  }
  std::unique_lock lock(mutex_);
  const auto wait =
      std::min(scenario_.idle_hold, std::chrono::milliseconds(request["wait_ms"].get<std::uint64_t>()));
  changed_.wait_for(lock, wait, [&] { return stopping_ || !queued_.empty(); });
  json reply{{"enabled", scenario_.enabled}, {"request", nullptr}};
  if (!queued_.empty()) {
    const auto next = std::move(queued_.front());
    queued_.pop_front();
    reply["request"] = {{"id", next.id}, {"action", next.action}, {"arguments", next.arguments}};
  }
  return Reply::json(200, reply.dump());
}

Reply FolderRelay::completed(const std::string& body) {
  const auto request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("request_id") || !request["request_id"].is_string() ||
      !request.contains("success") || !request["success"].is_boolean() || !request.contains("raw_json") ||
      !request["raw_json"].is_string()) {
    return bad_request();
  }
  {
    std::lock_guard lock(mutex_);
    completions_.push_back({request["request_id"].get<std::string>(), request["success"].get<bool>(),
                            request["raw_json"].get<std::string>()});
  }
  changed_.notify_all();
  return Reply::json(200, R"({"accepted":true})");
}

void FolderRelay::offer(FolderRequest request) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(request));
  }
  changed_.notify_all();
}

std::vector<FolderCompletion> FolderRelay::completions() const {
  std::lock_guard lock(mutex_);
  return completions_;
}

bool FolderRelay::wait_for_completions(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return completions_.size() >= count; });
}

void FolderRelay::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace fake_company
