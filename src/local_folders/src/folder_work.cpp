#include "folder_work.hpp"

#include <mutex>
#include <utility>

#include "local_folders/request_loop.hpp"

namespace velkor_tarvo::local_folders {

std::shared_ptr<FolderWorkSlot> FolderWorkSlot::take(std::shared_ptr<RunningOperations> running,
                                                     const std::string& root) {
  std::shared_ptr<FolderWorkSlot> slot(new FolderWorkSlot(std::move(running), root));
  auto& counts = *slot->running_;
  {
    std::lock_guard lock(counts.guard);
    auto& count = counts.by_root[root];
    if (count < kMaxOperationsPerFolder && counts.total < kMaxFolderOperations) {
      ++count;
      ++counts.total;
      slot->counted_ = true;
    } else if (count == 0) {
      counts.by_root.erase(root);
    }
  }
  // One refused goes here, outside the lock, counting nothing.
  return slot->counted_ ? slot : nullptr;
}

FolderWorkSlot::~FolderWorkSlot() {
  if (!counted_) {
    return;
  }
  std::lock_guard lock(running_->guard);
  --running_->total;
  const auto at = running_->by_root.find(root_);
  if (at != running_->by_root.end() && --at->second == 0) {
    running_->by_root.erase(at);
  }
}

}  // namespace velkor_tarvo::local_folders
