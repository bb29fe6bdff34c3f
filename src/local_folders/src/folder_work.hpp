#pragma once

// Folder work on the blocking pool (the company's requests, the notch's folder probes, the check of a
// folder being shared), counted against its folder's bound and all folders' bound for as long as its
// work item lives: while it runs, when it ends unrun, and after its caller stopped waiting for it on a
// share that does not answer. Work its caller stopped waiting for marks its folder stalled: the folder
// gets no new work until that work ends, so a share that stops answering holds one thread a folder.

#include <memory>
#include <string>
#include <string_view>

#include "local_folders/state.hpp"

namespace velkor_tarvo::local_folders {

enum class FolderWorkKind { probe, operation, check };

class FolderWorkSlot {
 public:
  // None when the folder is stalled, or it or all folders together already hold their bound of work.
  static std::shared_ptr<FolderWorkSlot> take(std::shared_ptr<RunningOperations> running,
                                              const std::string& root, FolderWorkKind kind);
  // The same with `running->guard` held by the caller.
  static std::shared_ptr<FolderWorkSlot> take_locked(std::shared_ptr<RunningOperations> running,
                                                     const std::string& root, FolderWorkKind kind);

  // The caller stopped waiting for the work: until it ends, its folder takes no new work.
  void mark_stalled();
  // The same with `running->guard` held by the caller.
  void mark_stalled_locked();

  // Lets go of the work's place now, with `running->guard` held by the caller, so that a caller that
  // looks for the work under the guard finds either the work or its place free, never the place held by
  // work already gone; destroying the slot then takes no lock.
  void release_locked();

  ~FolderWorkSlot();
  FolderWorkSlot(const FolderWorkSlot&) = delete;
  FolderWorkSlot& operator=(const FolderWorkSlot&) = delete;

 private:
  FolderWorkSlot(std::shared_ptr<RunningOperations> running, std::string root, FolderWorkKind kind)
      : running_(std::move(running)), root_(std::move(root)), kind_(kind) {}

  std::shared_ptr<RunningOperations> running_;
  std::string root_;
  FolderWorkKind kind_;
  bool counted_ = false;
  bool stalled_ = false;  // guarded by running_->guard
};

// One folder's probe under way. Its members are guarded by RunningOperations::guard.
struct FolderProbe {
  std::string_view state;                // empty until answered
  std::shared_ptr<FolderWorkSlot> slot;  // released and dropped, under the guard, by the probe as it ends
};

}  // namespace velkor_tarvo::local_folders
