#pragma once

#include <memory>

#include "platform/bridge.hpp"

namespace velkor_tarvo::shell {

class Application;

// Matches a page call's name to its row, decodes its arguments in the row's order and runs its
// handler: at once on the calling (main) thread, or as a task on the runtime. False for a name that
// has no row.
bool dispatch_invoke(const std::shared_ptr<Application>& app, platform::Invoke invoke);

}  // namespace velkor_tarvo::shell
