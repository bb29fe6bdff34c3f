#include "shell/navigation_guard.hpp"

#include <array>
#include <optional>

#include "connection/connection_state.hpp"
#include "native/browser.hpp"
#include "notch/notch_actions.hpp"
#include "notch/shortcut.hpp"
#include "platform/bridge.hpp"
#include "shell/access_requests.hpp"
#include "shell/application.hpp"

namespace velkor_tarvo::shell {
namespace {

connection::ConnectionState& connection_of(const GuardRequest& request) {
  return *request.app.state<connection::ConnectionState>();
}

bool desktop_family(const GuardRequest& request) {
  return connection_of(request).connection_is_current(request.guard.generation) &&
         request.app.services().desktop->handle_desktop_navigation(
             request.address, request.guard.origin.origin(), request.guard.nonce);
}

bool folders_family(const GuardRequest& request) {
  return connection_of(request).connection_is_current(request.guard.generation) &&
         request.app.services().local_folders->match_folders_window_url(
             request.address, request.guard.origin.origin(), request.guard.nonce);
}

bool shortcut_family(const GuardRequest& request) {
  if (request.parsed == nullptr) {
    return false;
  }
  auto label = shortcut::match_shortcut_address(request.guard.origin, *request.parsed, request.guard.nonce);
  if (!label) {
    return false;
  }
  (void)shortcut::set_global_shortcut(request.app, *label);
  return true;
}

bool update_family(const GuardRequest& request) {
  const auto& updater = request.app.services().updater;
  // Resolved against the company address, path and all, as the page resolves it.
  auto action =
      updater->parse_update_control_url(request.guard.origin.href(), request.address, request.guard.nonce);
  if (!action) {
    return false;
  }
  updater->handle_update_control(*action, request.guard.nonce);
  return true;
}

bool connector_family(const GuardRequest& request) {
  const auto& services = request.app.services();
  // The request lies under the company address, path and all: a console may live below its host's root.
  auto link = services.workspace->authorize_connector_url(request.guard.origin.href(), request.address,
                                                          request.guard.nonce);
  if (!link) {
    return false;
  }
  // Under the live check's lock: a cancel cannot come between the check and the launch.
  (void)native::open_link_if_live(connection_of(request), request.guard.generation, *link);
  return true;
}

bool access_family(const GuardRequest& request) {
  if (request.parsed == nullptr) {
    return false;
  }
  auto which = notch::match_access_address(request.guard.origin, *request.parsed);
  if (!which) {
    return false;
  }
  const AccessContext access{request.guard.pending, request.guard.origin.origin(), request.guard.generation};
  if (*which == notch::AccessRequest::confirm_access) {
    handle_confirm_access(request.app, access);
  } else {
    handle_sign_out(request.app, access);
  }
  return true;
}

bool notch_action_family(const GuardRequest& request) {
  if (request.parsed == nullptr) {
    return false;
  }
  auto action = notch::parse_notch_action(request.guard.origin, *request.parsed);
  if (!action) {
    return false;
  }
  auto& connection = connection_of(request);
  if (!connection.connection_is_current(request.guard.generation)) {
    return true;
  }
  if (action->is_presentation()) {
    (void)connection.confirm_connection(request.guard.generation, connection::Confirmation::presentation);
  }
  notch::perform_notch_action(request.app, *action);
  return true;
}

// Tried in this order: the nonce-carrying families and the prefix-consuming ones come before the bare
// notch-action names.
constexpr std::array<AddressFamily, 7> kFamilies = {{
    {"desktop", desktop_family},
    {"folders", folders_family},
    {"shortcut", shortcut_family},
    {"update", update_family},
    {"connector", connector_family},
    {"access", access_family},
    {"notch action", notch_action_family},
}};

}  // namespace

bool navigation_guard(const GuardContext& guard, std::string_view address) {
  auto app = guard.app.lock();
  if (!app || !app->state<connection::ConnectionState>()->connection_is_current_and_live(guard.generation)) {
    return false;
  }
  auto parsed = support::url::parse(address);
  const GuardRequest request{*app, guard, address, parsed ? &*parsed : nullptr};
  for (const auto& family : kFamilies) {
    if (family.handle(request)) {
      return false;
    }
  }
  return app->services().workspace->is_workspace_page("notch", "notch", address);
}

platform::NavigationHandler make_navigation_guard(GuardContext guard) {
  return [guard = std::move(guard)](const std::string& address) { return navigation_guard(guard, address); };
}

platform::NewWindowHandler make_new_window_handler(std::weak_ptr<Application> app, std::uint64_t generation) {
  return [app = std::move(app), generation](const std::string& address) {
    if (auto self = app.lock()) {
      native::open_resource_if_live(*self->state<connection::ConnectionState>(), generation, address);
    }
  };
}

platform::NavigationHandler own_page_only(std::string_view page) {
  support::url::ParseOptions any;
  any.allow_any_scheme = true;
  auto base = support::url::parse(std::string(platform::kAppOrigin) + "/", any);
  std::optional<std::string> own;
  if (base) {
    if (auto resolved = support::url::parse(page, *base, any)) {
      own = std::string(resolved->href_without_fragment());
    }
  }
  return [own, any](const std::string& address) {
    auto parsed = support::url::parse(address, any);
    return own && parsed && parsed->href_without_fragment() == *own;
  };
}

}  // namespace velkor_tarvo::shell
