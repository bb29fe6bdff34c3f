#pragma once

#include <cstdint>
#include <stop_token>

#include "services/common.hpp"

namespace velkor_tarvo::shell {

class Application;

// Waits on the blocking pool until no window "notch" or "console" is left, or `stop` is requested.
services::Answer<void> await_workspace_windows_gone(Application& app, std::stop_token stop);
// Destroys "notch" and "console" and waits on the blocking pool until both are gone, or `stop` is
// requested.
services::Answer<void> close_workspace_windows(Application& app, std::stop_token stop);
// Releases the console of `generation` (its windows, states and consent surface) and shows the setup
// page's settings while that generation is still current.
void return_to_setup(Application& app, std::uint64_t generation);

}  // namespace velkor_tarvo::shell
