#pragma once

#include <memory>

#include "platform/bridge.hpp"
#include "shell/services/common.hpp"

namespace velkor_tarvo::shell {

class Application;

// Matches a page call's name, decodes its arguments in table order and runs its body: at once on the
// calling (main) thread, or as a task on the runtime. False for a name that is none of the 22.
bool dispatch_invoke(const std::shared_ptr<Application>& app, platform::Invoke invoke);

// Bodies of the shell's own commands.
services::Answer<void> quit_app(Application& app);
services::Answer<void> forget_access(Application& app, std::string address);
services::Answer<void> desktop_restart(Application& app, const services::CallingWebview& caller,
                                       std::uint64_t presentation);
services::Answer<void> cancel_connection(Application& app);
services::Answer<bool> access_saved(Application& app, std::string address);

}  // namespace velkor_tarvo::shell
