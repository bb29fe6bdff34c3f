#pragma once

#include <memory>

#include "platform/app.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::shortcut {
struct ShortcutRegistry;
}

namespace velkor_tarvo::notch {

struct MorphState;

// What the notch needs of the running app: the framework app, the task runtime, the notch's two
// managed states and whether the consent surface covers the notch. The app shell implements it.
class Host {
 public:
  virtual ~Host() = default;

  // Throws std::logic_error before the framework app is built.
  virtual platform::App& platform() const = 0;
  virtual bool attached() const = 0;
  virtual support::runtime::Runtime& runtime() const = 0;
  virtual std::shared_ptr<MorphState> morph_state() const = 0;
  virtual std::shared_ptr<shortcut::ShortcutRegistry> shortcut_registry() const = 0;
  virtual bool consent_surface_open() const = 0;
  // An owning handle, for work that outlives the call that started it.
  virtual std::shared_ptr<Host> host_handle() = 0;
};

}  // namespace velkor_tarvo::notch
