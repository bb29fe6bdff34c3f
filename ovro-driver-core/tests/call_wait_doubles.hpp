#pragma once

// Host doubles for tests of a call that waits: a gate that holds whoever enters until the test opens
// it, a host tool that notes per public session when it was asked about background delivery and when
// it ran, and a confirmation provider that keeps its requests until the test answers them.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "ovro_driver_core/consent.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core::testing {

// Holds whoever enters until the test opens it; a stop ends the wait unless the holder is stubborn.
struct Gate {
  std::mutex mutex;
  std::condition_variable_any changed;
  int entered = 0;
  bool open = false;

  void wait(std::stop_token stop) {
    std::unique_lock lock(mutex);
    ++entered;
    changed.wait(lock, stop, [&] { return open; });
  }
  void release() {
    {
      std::scoped_lock lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  int entries() {
    std::scoped_lock lock(mutex);
    return entered;
  }
};

// A host tool that notes, per public session, when the pipeline asks whether it can deliver in the
// background (the last question before the input permit) and when it runs.
class NotingTool final : public DriverTool {
 public:
  ToolDefinition def;
  std::function<ToolCallOutcome(const Json&, std::stop_token)> on_call;
  std::function<bool(std::stop_token)> on_exempt;

  const ToolDefinition& definition() const override { return def; }
  bool supports_background_delivery(const Json& arguments) const override {
    std::scoped_lock lock(mutex_);
    asked_.push_back(label_of(arguments));
    return false;
  }
  bool is_class_exempt(std::string_view, const Json&, std::stop_token stop) override {
    return on_exempt ? on_exempt(stop) : false;
  }
  AttestationResult attest_protected_resource(std::string_view, const Json&, std::stop_token) override {
    return AttestationResult(std::nullopt);
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const Json&, const Json&,
                                                       std::stop_token) override {
    return std::nullopt;
  }
  ToolCallOutcome call(const Json& arguments, std::stop_token stop) override {
    {
      std::scoped_lock lock(mutex_);
      ran_.push_back(label_of(arguments));
    }
    if (on_call) {
      return on_call(arguments, stop);
    }
    ToolCallOutcome outcome;
    outcome.content.push_back(ContentItem::make_text("ran"));
    return outcome;
  }

  bool asked_for(const std::string& label) const { return count(asked_, label) > 0; }
  int runs_for(const std::string& label) const { return count(ran_, label); }

 private:
  static std::string label_of(const Json& arguments) {
    auto it = arguments.find("_public_session_label");
    return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  int count(const std::vector<std::string>& list, const std::string& label) const {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(std::count(list.begin(), list.end(), label));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
  std::vector<std::string> ran_;
};

// Keeps every request until the test answers it; once told to, approves the later ones at once.
class HeldProvider final : public ConfirmationProvider {
 public:
  ProviderValue approved() override { return {1, 2}; }
  void confirm(std::shared_ptr<const ProtectedConsentRequest> request, ConfirmationReply reply,
               std::stop_token) override {
    std::scoped_lock lock(mutex_);
    asked_.push_back(request->public_session);
    if (approve_at_once_) {
      reply.answer({request->request_digest, ConfirmationDecision::approve});
      return;
    }
    held_.emplace_back(request, reply);
  }
  // Approves the oldest request still held, and every later one as it comes.
  void approve_held() {
    std::scoped_lock lock(mutex_);
    approve_at_once_ = true;
    for (auto& [request, reply] : held_) {
      reply.answer({request->request_digest, ConfirmationDecision::approve});
    }
    held_.clear();
  }
  std::vector<std::string> asked() const {
    std::scoped_lock lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  std::vector<std::pair<std::shared_ptr<const ProtectedConsentRequest>, ConfirmationReply>> held_;
  bool approve_at_once_ = false;
};

// Runs its action when it goes: declared after the futures of a test's calls, it lets whatever they
// wait for go before those futures wait for their calls, so that a failed assertion ends the test
// instead of leaving it waiting.
template <class F>
class OnExit {
 public:
  explicit OnExit(F action) : action_(std::move(action)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { action_(); }

 private:
  F action_;
};

}  // namespace ovro_driver_core::testing
