#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shortcut.hpp"

namespace platform::linux_backend {

struct Shared;

// The hot keys held, by their keybinder accelerator.
using HotKeys = std::map<std::string, HotKey>;

// "Ctrl+Shift+KeyK" -> "<Ctrl><Shift>k".
std::string keybinder_accelerator(const HotKey& hot_key);

// System-wide hot keys through keybinder (X11 key grabs); a key another program grabbed fails.
class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(Shared* shared);
  ~KeybinderShortcuts() override;

  Result<void> register_hot_key(const HotKey& hot_key) override;
  Result<void> unregister_hot_key(const HotKey& hot_key) override;
  bool is_registered(const HotKey& hot_key) const override;
  // Main thread: lets every grab go, and waits until the X server has let them go too, so that the
  // instance after this one can take them.
  void release_all();

 private:
  static void pressed(const char* keystring, void* data);

  Shared* shared_;  // owns this service
  mutable std::mutex mutex_;
  HotKeys registered_;
};

}  // namespace platform::linux_backend
