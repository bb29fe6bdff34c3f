#pragma once

// Folder work on the blocking pool (the company's requests, the notch's folder probes), counted against
// its shared folder's bound and all folders' bound for as long as its work item lives: while it runs,
// when it ends unrun, and after its caller stopped waiting for it on a share that does not answer.

#include <memory>
#include <string>

#include "local_folders/state.hpp"

namespace velkor_tarvo::local_folders {

class FolderWorkSlot {
 public:
  // None when the folder, or all folders together, already hold their bound of work.
  static std::shared_ptr<FolderWorkSlot> take(std::shared_ptr<RunningOperations> running,
                                              const std::string& root);

  ~FolderWorkSlot();
  FolderWorkSlot(const FolderWorkSlot&) = delete;
  FolderWorkSlot& operator=(const FolderWorkSlot&) = delete;

 private:
  FolderWorkSlot(std::shared_ptr<RunningOperations> running, std::string root)
      : running_(std::move(running)), root_(std::move(root)) {}

  std::shared_ptr<RunningOperations> running_;
  std::string root_;
  bool counted_ = false;
};

}  // namespace velkor_tarvo::local_folders
