#include "shortcuts.hpp"

#include <keybinder.h>

#include <array>

#include "internal.hpp"

namespace platform::linux_backend {
namespace {

struct KeyName {
  std::string_view key;
  std::string_view keysym;
};

constexpr std::array kKeysyms{
    KeyName{"Space", "space"},
    KeyName{"Enter", "Return"},
    KeyName{"Tab", "Tab"},
    KeyName{"Escape", "Escape"},
    KeyName{"Backspace", "BackSpace"},
    KeyName{"Delete", "Delete"},
    KeyName{"Insert", "Insert"},
    KeyName{"Home", "Home"},
    KeyName{"End", "End"},
    KeyName{"PageUp", "Page_Up"},
    KeyName{"PageDown", "Page_Down"},
    KeyName{"ArrowUp", "Up"},
    KeyName{"ArrowDown", "Down"},
    KeyName{"ArrowLeft", "Left"},
    KeyName{"ArrowRight", "Right"},
    KeyName{"Comma", "comma"},
    KeyName{"Period", "period"},
    KeyName{"Minus", "minus"},
    KeyName{"Equal", "equal"},
    KeyName{"Slash", "slash"},
    KeyName{"Backslash", "backslash"},
    KeyName{"Semicolon", "semicolon"},
    KeyName{"Quote", "apostrophe"},
    KeyName{"Backquote", "grave"},
    KeyName{"BracketLeft", "bracketleft"},
    KeyName{"BracketRight", "bracketright"},
};

}  // namespace

std::string keybinder_accelerator(const HotKey& hot_key) {
  std::string out;
  if (hot_key.modifiers & kCtrl)
    out += "<Ctrl>";
  if (hot_key.modifiers & kShift)
    out += "<Shift>";
  if (hot_key.modifiers & kAlt)
    out += "<Alt>";
  if (hot_key.modifiers & kSuper)
    out += "<Super>";
  const std::string_view key = hot_key.key;
  if (key.size() == 4 && key.starts_with("Key")) {
    out += static_cast<char>(key[3] - 'A' + 'a');
  } else if (key.size() == 6 && key.starts_with("Digit")) {
    out += key[5];
  } else {
    bool named = false;
    for (const auto& entry : kKeysyms) {
      if (entry.key == key) {
        out += entry.keysym;
        named = true;
        break;
      }
    }
    if (!named) {
      out += key;  // F1 .. F24 share their names
    }
  }
  return out;
}

KeybinderShortcuts::KeybinderShortcuts(Shared* shared) : shared_(shared) {
  keybinder_init();
}

KeybinderShortcuts::~KeybinderShortcuts() = default;

void KeybinderShortcuts::pressed(const char* keystring, void* data) {
  auto* self = static_cast<KeybinderShortcuts*>(data);
  std::optional<HotKey> hot_key;
  {
    std::lock_guard lock(self->mutex_);
    for (const auto& [accelerator, key] : self->registered_) {
      if (accelerator == keystring) {
        hot_key = key;
      }
    }
  }
  self->shared_->user_time.store(keybinder_get_current_event_time());
  auto app = self->shared_->app.lock();
  if (hot_key && app && self->shared_->options.on_shortcut) {
    // keybinder reports presses only.
    self->shared_->options.on_shortcut(*app, *hot_key, ShortcutState::pressed);
  }
}

Result<void> KeybinderShortcuts::register_hot_key(const HotKey& hot_key) {
  return shared_->queue->call<void>([this, hot_key]() -> Result<void> {
    const std::string accelerator = keybinder_accelerator(hot_key);
    {
      std::lock_guard lock(mutex_);
      if (registered_.contains(accelerator)) {
        return fail("HotKey already registered: " + to_string(hot_key));
      }
    }
    if (!keybinder_bind(accelerator.c_str(), &KeybinderShortcuts::pressed, this)) {
      return fail("Failed to register hotkey: " + to_string(hot_key));
    }
    std::lock_guard lock(mutex_);
    registered_.emplace(accelerator, hot_key);
    return {};
  });
}

Result<void> KeybinderShortcuts::unregister_hot_key(const HotKey& hot_key) {
  return shared_->queue->call<void>([this, hot_key]() -> Result<void> {
    const std::string accelerator = keybinder_accelerator(hot_key);
    {
      std::lock_guard lock(mutex_);
      if (registered_.erase(accelerator) == 0) {
        return fail("HotKey not registered: " + to_string(hot_key));
      }
    }
    keybinder_unbind(accelerator.c_str(), &KeybinderShortcuts::pressed);
    return {};
  });
}

void KeybinderShortcuts::release_all() {
  HotKeys registered;
  {
    std::lock_guard lock(mutex_);
    registered.swap(registered_);
  }
  for (const auto& [accelerator, hot_key] : registered) {
    keybinder_unbind(accelerator.c_str(), &KeybinderShortcuts::pressed);
  }
  if (GdkDisplay* display = gdk_display_get_default(); display != nullptr && !registered.empty()) {
    gdk_display_sync(display);
  }
}

bool KeybinderShortcuts::is_registered(const HotKey& hot_key) const {
  std::lock_guard lock(mutex_);
  return registered_.contains(keybinder_accelerator(hot_key));
}

}  // namespace platform::linux_backend
