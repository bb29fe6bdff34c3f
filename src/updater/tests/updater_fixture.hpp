#pragma once

// The updater wired to a scripted update server, a manual clock and a page that records what it is
// sent: enough to drive every phase without a network or a window.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "platform/webview.hpp"
#include "release_fixture.hpp"
#include "support/runtime.hpp"
#include "updater/engine.hpp"

namespace velkor_tarvo::testing {

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// The notch page: keeps every script it is given.
class RecordingPage final : public platform::Webview {
 public:
  const std::string& label() const override { return label_; }
  std::string window_label() const override { return "notch"; }
  std::shared_ptr<platform::Window> window() const override { return nullptr; }
  std::string url() const override { return {}; }
  platform::Result<void> evaluate_script(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    return {};
  }
  platform::Result<void> show() override { return {}; }
  platform::Result<void> hide() override { return {}; }
  platform::Result<void> focus() override { return {}; }
  platform::Result<void> close() override { return {}; }
  platform::Result<void> set_position(platform::LogicalPosition) override { return {}; }
  platform::Result<void> set_size(platform::LogicalSize) override { return {}; }

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // The status objects published so far, as JSON texts.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& script : scripts()) {
      const std::string open = "value:Object.freeze(";
      const auto from = script.find(open) + open.size();
      out.push_back(script.substr(from, script.find("),writable") - from));
    }
    return out;
  }
  std::string last_status() const {
    auto all = statuses();
    return all.empty() ? std::string() : all.back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }

 private:
  std::string label_ = "notch";
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

// One scripted answer: a head and the body in chunks, or no answer at all.
struct ScriptedReply {
  bool reachable = true;
  int status = 200;
  std::optional<std::uint64_t> content_length;  // the body's length when unset
  bool omit_length = false;
  std::string body;
  std::size_t chunk = 4096;
  std::size_t cut_after = SIZE_MAX;  // the body breaks off after this many bytes
  bool hold = false;                 // waits for release() before the body
};

class ScriptedServer final : public updater::UpdateTransport {
 public:
  void answer(const std::string& url, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[url] = std::move(reply);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_until_held(std::chrono::milliseconds limit = velkor_test::kPatience) {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, limit, [&] { return holding_ > 0; });
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  updater::GetOutcome get(const support::url::Url& address, const updater::GetSettings&,
                          const updater::HeadHandler& on_head, const updater::ChunkHandler& on_chunk,
                          std::stop_token) override {
    ScriptedReply reply;
    {
      std::unique_lock lock(mutex_);
      requests_.emplace_back(address.href());
      auto found = replies_.find(std::string(address.href()));
      if (found == replies_.end()) {
        return updater::GetOutcome::unreachable;
      }
      reply = found->second;
      if (reply.hold) {
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        --holding_;
      }
    }
    if (!reply.reachable) {
      return updater::GetOutcome::unreachable;
    }
    updater::ResponseHead head{reply.status, reply.content_length.value_or(reply.body.size())};
    if (reply.omit_length) {
      head.content_length.reset();
    }
    if (!on_head(head)) {
      return updater::GetOutcome::stopped;
    }
    const auto bytes = support::base64::bytes_of(reply.body);
    for (std::size_t at = 0; at < bytes.size(); at += reply.chunk) {
      if (at >= reply.cut_after) {
        return updater::GetOutcome::broken;
      }
      if (!on_chunk(bytes.subspan(at, std::min(reply.chunk, bytes.size() - at)))) {
        return updater::GetOutcome::stopped;
      }
    }
    // As libcurl tells it: the connection closed before the announced length.
    if (head.content_length && bytes.size() < *head.content_length) {
      return updater::GetOutcome::short_body;
    }
    return updater::GetOutcome::complete;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, ScriptedReply, std::less<>> replies_;
  std::vector<std::string> requests_;
  bool released_ = false;
  int holding_ = 0;
};

class RecordingInstaller final : public updater::PackageInstaller {
 public:
  std::expected<void, std::string> install(const updater::UpdateRecord& record,
                                           std::span<const std::uint8_t> package,
                                           const updater::ExpectedPackage&) override {
    std::lock_guard lock(mutex_);
    installed.emplace_back(record.version, std::string(package.begin(), package.end()));
    if (failure) {
      return std::unexpected(*failure);
    }
    return {};
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> installed;
  std::optional<std::string> failure;
};

inline std::string manifest_address() {
  return updater::release_manifest_address(kUpdateHost);
}

}  // namespace velkor_tarvo::testing
