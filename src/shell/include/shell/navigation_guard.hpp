#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "connection/service.hpp"
#include "platform/webview.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::shell {

class Application;

// What the guard of one workspace notch holds from the moment the window is built.
struct GuardContext {
  std::weak_ptr<Application> app;
  support::url::Url origin;  // the company origin open_console received
  std::string nonce;         // the page nonce of this workspace
  std::shared_ptr<connection::PendingAccessSlot> pending;
  std::uint64_t generation = 0;
};

// One navigation the families are asked about. `parsed` is the address as an http(s) URL, or null
// when it is none (a family that needs it declines).
struct GuardRequest {
  Application& app;
  const GuardContext& guard;
  std::string_view address;
  const support::url::Url* parsed;
};

// A family of special addresses: answers true when it took the address (acting on it or consuming
// it), which cancels the navigation; false lets the next family try.
using FamilyHandler = bool (*)(const GuardRequest&);
struct AddressFamily {
  std::string_view name;
  FamilyHandler handle;
};

// True: the workspace page may load the address. Runs on the main thread.
bool navigation_guard(const GuardContext& guard, std::string_view address);
platform::NavigationHandler make_navigation_guard(GuardContext guard);
// Refuses every new window; a live workspace's link goes to the default browser instead.
platform::NewWindowHandler make_new_window_handler(std::weak_ptr<Application> app, std::uint64_t generation);

// For the app's own windows ("main"): only the page the window was built with (any fragment) loads.
platform::NavigationHandler own_page_only(std::string_view page);

}  // namespace velkor_tarvo::shell
