#include <nlohmann/json.hpp>

#include "fake_company/server.hpp"

namespace fake_company {
namespace {

using nlohmann::json;

std::expected<Reply, std::string> reply_from(const json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("a reply must be an object"));
  }
  Reply reply;
  reply.status = value.value("status", 200);
  if (auto headers = value.find("headers"); headers != value.end()) {
    if (!headers->is_object()) {
      return std::unexpected(std::string("\"headers\" must be an object"));
    }
    for (const auto& [name, header_value] : headers->items()) {
      reply.headers.push_back({name, header_value.get<std::string>()});
    }
  }
  if (auto body = value.find("body"); body != value.end()) {
    reply.body = body->is_string() ? body->get<std::string>() : body->dump();
  } else if (auto size = value.find("body_size"); size != value.end()) {
    reply.body.assign(size->get<std::size_t>(), 'x');
  }
  std::string mode = value.value("mode", "fixed");
  if (mode == "fixed") {
    reply.mode = BodyMode::fixed;
  } else if (mode == "chunked") {
    reply.mode = BodyMode::chunked;
  } else if (mode == "truncated") {
    reply.mode = BodyMode::truncated;
  } else if (mode == "paced") {
    reply.mode = BodyMode::paced;
  } else {
    return std::unexpected("unknown mode \"" + mode + "\"");
  }
  reply.chunk_size = value.value("chunk_size", reply.chunk_size);
  if (value.contains("announced_length")) {
    reply.announced_length = value["announced_length"].get<std::size_t>();
  }
  reply.delay = std::chrono::milliseconds(value.value("delay_ms", 0));
  reply.chunk_delay = std::chrono::milliseconds(value.value("chunk_delay_ms", 0));
  return reply;
}

}  // namespace

std::expected<Scenario, std::string> scenario_from_json(std::string_view text) {
  try {
    json document = json::parse(text);
    if (!document.is_object()) {
      return std::unexpected(std::string("a scenario must be an object"));
    }
    Scenario scenario;
    if (auto device = document.find("device"); device != document.end()) {
      auto& d = scenario.device;
      d.confirm_after_polls = device->value("confirm_after_polls", d.confirm_after_polls);
      d.busy_polls = device->value("busy_polls", d.busy_polls);
      d.expires_in = device->value("expires_in", d.expires_in);
      d.interval = device->value("interval", d.interval);
      d.user_code = device->value("user_code", d.user_code);
      if (device->contains("access_token")) {
        d.access_token = (*device)["access_token"].get<std::string>();
      }
    }
    if (auto folders = document.find("folders"); folders != document.end()) {
      auto& f = scenario.folders;
      f.enabled = folders->value("enabled", f.enabled);
      f.origin = folders->value("origin", f.origin);
      f.company_id = folders->value("company_id", f.company_id);
      f.worker_id = folders->value("worker_id", f.worker_id);
      f.device_id = folders->value("device_id", f.device_id);
      f.device_token = folders->value("device_token", f.device_token);
      f.idle_hold = std::chrono::milliseconds(folders->value("idle_hold_ms", f.idle_hold.count()));
    }
    if (auto routes = document.find("routes"); routes != document.end()) {
      for (const auto& entry : *routes) {
        Route route{entry.at("method").get<std::string>(), entry.at("path").get<std::string>(), {}, {}};
        if (entry.contains("bearer")) {
          route.bearer = entry["bearer"].get<std::string>();
        }
        for (const auto& reply_value : entry.at("replies")) {
          auto reply = reply_from(reply_value);
          if (!reply) {
            return std::unexpected(reply.error());
          }
          route.replies.push_back(std::move(*reply));
        }
        scenario.routes.push_back(std::move(route));
      }
    }
    return scenario;
  } catch (const json::exception& error) {
    return std::unexpected(std::string("invalid scenario: ") + error.what());
  }
}

}  // namespace fake_company
