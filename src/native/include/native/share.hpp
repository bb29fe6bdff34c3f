#pragma once

// The system share of a delivered text. Linux has no share sheet, so a checked text is answered with the
// product's "not available on this platform" text; the checks and the outcome are the command's contract.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "native/service.hpp"
#include "platform/app.hpp"
#include "services/common.hpp"

namespace velkor_tarvo::native {

using services::Answer;

enum class ShareOutcome { opened, cancelled };

// The delivery as UTF-8 text without NUL, after `validate_delivery` and the page's lowercase SHA-256.
Answer<std::string> prepare_share_text(std::string_view name, std::span<const std::uint8_t> bytes,
                                       std::string_view sha256);

// Main thread. True when a share sheet opened for the text.
Answer<bool> share_text_with_system(platform::App& app, const std::string& text);

// The share's result once it is back: its error, "closed" when the event loop no longer takes work,
// "cancelled connection" when `still_current` is false, else opened or cancelled.
Answer<ShareOutcome> finish_system_share(Answer<bool> shared, bool still_current, const NativeSide& native);

// "\"opened\"" or "\"cancelled\"".
std::string serialize_share_outcome(ShareOutcome outcome);

}  // namespace velkor_tarvo::native
