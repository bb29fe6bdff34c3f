#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/window.hpp"
#include "services/common.hpp"
#include "shell/navigation_guard.hpp"

namespace velkor_tarvo::shell {

class Application;

// The workspace notch window "notch", hidden, its page guarded by `guard`; the text
// "No se pudo abrir el espacio de tu empresa." when it cannot be built.
services::Answer<std::shared_ptr<platform::Window>> create_notch_window(Application& app,
                                                                        std::string init_script,
                                                                        GuardContext guard);

// The statements the workspace page finds defined before its own scripts run. The nonce must be 32
// lowercase hex digits; the key never appears, only a marker.
std::optional<std::string> workspace_init_script(std::string_view nonce, const support::url::Url& origin);

struct OpenConsoleRequest {
  std::string address;
  std::optional<std::string> access;  // wiped once read
  std::optional<bool> remember;
};

// The open_console command: answers once the workspace page confirmed both its access and its first
// presentation, or with the reason it did not. `stop` (the app is ending) ends its waits for windows.
services::Answer<void> open_console(Application& app, OpenConsoleRequest request, std::stop_token stop);

}  // namespace velkor_tarvo::shell
