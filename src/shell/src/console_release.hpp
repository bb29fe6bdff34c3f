#pragma once

// Releasing a console only while its connection generation is still current, so that a console that
// failed or timed out never tears down what a newer one made.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/state.hpp"
#include "platform/window.hpp"

namespace velkor_tarvo::shell {

class Application;

// What a console's release took under the connection lock, for the steps that run outside it.
struct ReleasedConsole {
  std::optional<desktop::local_state::LocalSnapshot> snapshot;
  // The windows "notch" and "console" found while the generation was current: a newer console builds
  // its own only after its release took these.
  std::vector<std::shared_ptr<platform::Window>> windows;
};

struct ReleaseSteps {
  std::optional<bool> setup_expanded;  // left as it is when none
  bool reset_folders = false;
};

// Under the ConnectionState lock, while `generation` is current: clears the console's update token,
// workspace and notification state, stops its desktop session, stops the morph (presented cleared)
// and takes its windows. None when stale: the newer connection owns whatever is there.
std::optional<ReleasedConsole> release_console_if_current(Application& app, std::uint64_t generation,
                                                          ReleaseSteps steps);
// Outside the lock: the consent surface follows the stopped session and the taken windows go.
void finish_release(Application& app, ReleasedConsole& released);

}  // namespace velkor_tarvo::shell
