#pragma once

// A daemon played by the test itself on a real Unix socket: each request line goes to a handler that
// answers the raw bytes to write back (a reply line, several, or nothing to close the connection).

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_sdk::testing {

class FakeDaemon {
 public:
  // Returns the bytes to write, or nothing to close the connection at once.
  using Handler = std::function<std::optional<std::string>(const std::string& line)>;

  explicit FakeDaemon(Handler handler, bool close_after_reply = false)
      : handler_(std::move(handler)),
        close_after_reply_(close_after_reply),
        path_((dir_.path() / "d.sock").string()) {
    auto listener = support::socket::Listener::bind(path_);
    if (listener) {
      listener_ = std::move(*listener);
    }
    thread_ = std::thread([this] { run(); });
  }

  ~FakeDaemon() {
    listener_.shutdown();
    thread_.join();
    // Joined without the lock: a worker takes it to record the request it just read.
    decltype(connections_) connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& [stream, worker] : connections) {
      stream->shutdown();
      worker.join();
    }
  }

  const std::string& path() const { return path_; }
  int accepted() const { return accepted_.load(); }

  // Writes bytes no request asked for on the newest connection; false when there is none.
  bool push(const std::string& bytes) {
    std::shared_ptr<support::socket::Stream> stream;
    {
      std::lock_guard lock(mutex_);
      if (connections_.empty()) {
        return false;
      }
      stream = connections_.back().first;
    }
    return stream->write_all(bytes).has_value();
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    for (;;) {
      auto stream = listener_.accept();
      if (!stream) {
        return;
      }
      ++accepted_;
      auto shared = std::make_shared<support::socket::Stream>(std::move(*stream));
      std::lock_guard lock(mutex_);
      connections_.emplace_back(shared, std::thread([this, shared] { serve(*shared); }));
    }
  }

  void serve(support::socket::Stream& stream) {
    support::socket::LineReader reader(stream.fd());
    for (;;) {
      auto line = reader.read_line(64 * 1024 * 1024);
      if (!line) {
        return;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*line);
      }
      auto reply = handler_(*line);
      if (!reply) {
        stream.shutdown();
        return;
      }
      if (!stream.write_all(*reply) || close_after_reply_) {
        stream.shutdown();
        return;
      }
    }
  }

  Handler handler_;
  bool close_after_reply_;
  velkor_test::TempDir dir_{"ovro"};
  std::string path_;
  support::socket::Listener listener_;
  std::thread thread_;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::shared_ptr<support::socket::Stream>, std::thread>> connections_;
};

inline constexpr const char* kMetadataResult =
    R"({"driver_version":"0.34.0","contract_version":"0.8.0","tools_list_schema_version":"1",)"
    R"("capability_version":"1","mcp_protocol_version":"2025-06-18","pid":77,"embedded":true,)"
    R"("host_bundle_id":"dev.velkor.tarvo"})";

}  // namespace ovro_driver_sdk::testing
