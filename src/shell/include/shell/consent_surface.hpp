#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.hpp"

namespace velkor_tarvo::shell {

class Application;

// The consent page's presentation number, fixed for the page's lifetime.
std::string consent_presentation_script(std::uint64_t presentation);

// Lays the consent webview over the whole notch window and makes it the visible, focused view, or
// closes it again when the surface was closed or reopened meanwhile. Runs on the blocking pool.
void create_consent_surface(Application& app, const std::shared_ptr<platform::Window>& notch,
                            std::uint64_t generation);

}  // namespace velkor_tarvo::shell
