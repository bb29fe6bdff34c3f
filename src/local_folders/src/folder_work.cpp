#include "folder_work.hpp"

#include <mutex>
#include <utility>

#include "local_folders/request_loop.hpp"

namespace velkor_tarvo::local_folders {
namespace {

std::size_t& count_of(FolderHold& hold, FolderWorkKind kind) {
  switch (kind) {
    case FolderWorkKind::probe:
      return hold.probes;
    case FolderWorkKind::operation:
      return hold.operations;
    case FolderWorkKind::check:
      break;
  }
  return hold.checks;
}

// The checks of folders being shared come one share at a time: only the folder's stall bounds them.
std::size_t bound_of(FolderWorkKind kind) {
  switch (kind) {
    case FolderWorkKind::probe:
      return kMaxProbesPerFolder;
    case FolderWorkKind::operation:
      return kMaxOperationsPerFolder;
    case FolderWorkKind::check:
      break;
  }
  return 1;
}

bool unused(const FolderHold& hold) {
  return hold.probes == 0 && hold.operations == 0 && hold.checks == 0;
}

}  // namespace

std::shared_ptr<FolderWorkSlot> FolderWorkSlot::take(std::shared_ptr<RunningOperations> running,
                                                     const std::string& root, FolderWorkKind kind) {
  std::shared_ptr<FolderWorkSlot> slot;
  {
    std::lock_guard lock(running->guard);
    slot = take_locked(std::move(running), root, kind);
  }
  return slot;
}

std::shared_ptr<FolderWorkSlot> FolderWorkSlot::take_locked(std::shared_ptr<RunningOperations> running,
                                                            const std::string& root, FolderWorkKind kind) {
  auto& counts = *running;
  auto& hold = counts.by_root[root];
  auto& count = count_of(hold, kind);
  if (hold.stalled > 0 || count >= bound_of(kind) || counts.total >= kMaxFolderOperations) {
    if (unused(hold)) {
      counts.by_root.erase(root);
    }
    return nullptr;
  }
  ++count;
  ++counts.total;
  std::shared_ptr<FolderWorkSlot> slot(new FolderWorkSlot(std::move(running), root, kind));
  slot->counted_ = true;
  return slot;
}

void FolderWorkSlot::mark_stalled() {
  std::lock_guard lock(running_->guard);
  mark_stalled_locked();
}

void FolderWorkSlot::mark_stalled_locked() {
  if (stalled_ || !counted_) {
    return;
  }
  stalled_ = true;
  ++running_->by_root[root_].stalled;
}

void FolderWorkSlot::release_locked() {
  if (!counted_) {
    return;
  }
  counted_ = false;
  --running_->total;
  const auto at = running_->by_root.find(root_);
  if (at == running_->by_root.end()) {
    return;
  }
  --count_of(at->second, kind_);
  at->second.stalled -= stalled_ ? 1 : 0;
  if (unused(at->second)) {
    running_->by_root.erase(at);
  }
}

FolderWorkSlot::~FolderWorkSlot() {
  if (!counted_) {
    return;
  }
  std::lock_guard lock(running_->guard);
  release_locked();
}

}  // namespace velkor_tarvo::local_folders
