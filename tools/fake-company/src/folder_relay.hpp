#pragma once

// The company's folder relay: pairing for folder access, the long poll that hands out queued folder
// requests, and the completions that come back.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_company/server.hpp"

namespace fake_company {

class FolderRelay {
 public:
  void configure(FolderRelayScenario scenario);
  // The reply to a POST under "/hosted/desktop/files/", or none for a path it does not serve.
  std::optional<Reply> handle(const std::string& path, const std::optional<std::string>& authorization,
                              const std::string& body);
  void offer(FolderRequest request);
  std::vector<FolderCompletion> completions() const;
  bool wait_for_completions(std::size_t count, std::chrono::milliseconds bound) const;
  // Ends every held poll.
  void stop();

 private:
  Reply pair(const std::string& body);
  Reply poll(const std::string& body);
  Reply completed(const std::string& body);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FolderRelayScenario scenario_;
  std::deque<FolderRequest> queued_;
  std::vector<FolderCompletion> completions_;
  bool stopping_ = false;
};

}  // namespace fake_company
