#pragma once

// The company relay played from a script: each endpoint answers its replies in turn (the last one
// again and again), and every post is recorded. A reply may hold the call until it is stopped.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "services/company_relay.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::local_folders::testing {

struct ScriptedReply {
  std::optional<support::json::Value> value;  // none: the call fails
  bool hold = false;                          // held until the caller's stop

  static ScriptedReply json(std::string_view text) { return {support::json::parse(text).value(), false}; }
  static ScriptedReply failure() { return {}; }
  static ScriptedReply held() { return {std::nullopt, true}; }
};

struct Posted {
  std::string origin;
  std::string endpoint;
  std::string body;  // compact
  std::optional<std::string> bearer;
};

class ScriptedRelay final : public services::CompanyRelay,
                            public std::enable_shared_from_this<ScriptedRelay> {
 public:
  void script(const std::string& endpoint, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint] = std::deque<ScriptedReply>(replies.begin(), replies.end());
  }

  std::vector<Posted> posts(std::string_view endpoint = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<Posted> out;
    for (const auto& post : posts_) {
      if (endpoint.empty() || post.endpoint == endpoint) {
        out.push_back(post);
      }
    }
    return out;
  }

  // How many connections were handed out: every poll loop asks for its own.
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Waits (real time, bounded) until `count` posts reached the endpoint.
  bool wait_for_posts(std::string_view endpoint, std::size_t count,
                      std::chrono::milliseconds bound = velkor_test::kPatience) const {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, bound, [&] {
      return std::ranges::count_if(posts_, [&](const Posted& p) { return p.endpoint == endpoint; }) >=
             static_cast<std::ptrdiff_t>(count);
    });
  }

  std::optional<std::string> company_origin(std::string_view address) const override {
    if (!address.starts_with("https://") || address.find(':', 6) != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(address);
  }

  std::shared_ptr<services::RelayConnection> connect(std::string_view address) const override {
    auto origin = company_origin(address);
    if (!origin) {
      return nullptr;
    }
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    return std::make_shared<Connection>(std::const_pointer_cast<ScriptedRelay>(shared_from_this()), *origin);
  }

  std::optional<services::RelayIdentity> checked_pair(const support::json::Value& reply,
                                                      std::string_view origin) const override {
    if (!reply.is_object() || reply.value("origin", "") != origin || !reply.contains("device_token")) {
      return std::nullopt;
    }
    return services::RelayIdentity{
        reply.value("device_id", ""), support::SecretString(reply.value("device_token", "")),
        reply.value("origin", ""), reply.value("company_id", ""), reply.value("worker_id", "")};
  }

  bool identity_refused(const services::RelayIdentity& identity, std::string_view origin) const override {
    return identity.origin != origin || !identity.device_token.reveal().starts_with("vr-");
  }

 private:
  class Connection final : public services::RelayConnection {
   public:
    Connection(std::shared_ptr<ScriptedRelay> relay, std::string origin)
        : relay_(std::move(relay)), origin_(std::move(origin)) {}
    const std::string& origin() const override { return origin_; }
    std::optional<support::json::Value> post(std::string_view endpoint, const support::json::Value& body,
                                             const support::SecretString* bearer, std::size_t,
                                             std::stop_token stop) const override {
      return relay_->answer(origin_, endpoint, body, bearer, std::move(stop));
    }

   private:
    std::shared_ptr<ScriptedRelay> relay_;
    std::string origin_;
  };

  std::optional<support::json::Value> answer(const std::string& origin, std::string_view endpoint,
                                             const support::json::Value& body,
                                             const support::SecretString* bearer, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    posts_.push_back({origin, std::string(endpoint), support::json::write_compact(body),
                      bearer ? std::optional<std::string>(bearer->reveal()) : std::nullopt});
    changed_.notify_all();
    auto& replies = scripts_[std::string(endpoint)];
    if (replies.empty()) {
      return std::nullopt;
    }
    ScriptedReply reply = replies.front();
    if (replies.size() > 1) {
      replies.pop_front();
    }
    if (reply.hold) {
      std::condition_variable_any stopped;
      stopped.wait(lock, stop, [] { return false; });
      return std::nullopt;
    }
    return reply.value;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> scripts_;
  std::vector<Posted> posts_;
  mutable std::size_t connections_ = 0;
};

}  // namespace velkor_tarvo::local_folders::testing
