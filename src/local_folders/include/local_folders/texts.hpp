#pragma once

// Local folder sharing's user texts, each written once.

#include <string_view>

#include "native/texts.hpp"

namespace velkor_tarvo::local_folders {

using native::kFolderUnavailable;

}  // namespace velkor_tarvo::local_folders
