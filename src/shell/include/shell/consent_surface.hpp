#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "platform/window.hpp"

namespace velkor_tarvo::shell {

class Application;

// The consent page's presentation number, fixed for the page's lifetime.
std::string consent_presentation_script(std::uint64_t presentation);

// Builds the consent webview over the whole notch window and hands it, or the failure to build it,
// to the desktop bridge on the main thread, which shows it or closes it again. Runs on the blocking
// pool.
void create_consent_surface(Application& app, const std::shared_ptr<platform::Window>& notch,
                            std::uint64_t generation);

// What the desktop bridge asks of the shell around the consent surface: building its webview and
// moving the notch.
desktop::SurfaceHooks consent_surface_hooks(std::weak_ptr<Application> app);

}  // namespace velkor_tarvo::shell
