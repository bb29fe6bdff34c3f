#pragma once

#include <memory>

#include "platform/assets.hpp"

namespace velkor_tarvo::shell {

// The pages built into the program, served under the app's own origin.
std::shared_ptr<const platform::AssetSource> embedded_web_assets();

}  // namespace velkor_tarvo::shell
