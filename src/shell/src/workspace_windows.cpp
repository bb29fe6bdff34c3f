#include "shell/workspace_windows.hpp"

#include "connection/connection_state.hpp"
#include "console_release.hpp"
#include "native/work_items.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"
#include "shell/texts.hpp"

namespace velkor_tarvo::shell {

std::optional<ReleasedConsole> release_console_if_current(Application& app, std::uint64_t generation,
                                                          ReleaseSteps steps) {
  const auto& services = app.services();
  return app.state<connection::ConnectionState>()->if_current(generation, [&] {
    services.updater->clear_update_token();
    services.workspace->clear_workspace_state();
    services.workspace->clear_notification_state();
    ReleasedConsole released{services.desktop->local_state_snapshot(), {}};
    if (steps.reset_folders) {
      services.local_folders->reset_local_folders();
    }
    auto morph = app.state<notch::MorphState>();
    morph->generation->fetch_add(1);
    morph->presented.store(false);
    if (steps.setup_expanded) {
      morph->setup_expanded.store(*steps.setup_expanded);
    }
    for (const char* label : {"notch", "console"}) {
      if (auto window = app.platform().window(label)) {
        released.windows.push_back(std::move(window));
      }
    }
    return released;
  });
}

void finish_release(Application& app, ReleasedConsole& released) {
  const auto& services = app.services();
  if (released.snapshot) {
    services.desktop->apply_native_visibility(*released.snapshot);
    services.desktop->emit_desktop_state(released.snapshot->state);
  }
  for (auto& window : released.windows) {
    (void)window->destroy();
  }
}

namespace {

void destroy_workspace_windows(Application& app) {
  for (const char* label : {"notch", "console"}) {
    if (auto window = app.platform().window(label)) {
      (void)window->destroy();
    }
  }
}

}  // namespace

services::Answer<void> await_workspace_windows_gone(Application& app, std::stop_token stop) {
  auto self = app.shared_from_this();
  auto waiting = app.runtime().spawn_blocking([self](std::stop_token item_stop) {
    return native::await_previous_workspace_closed(
        [&self](std::string_view label) { return self->platform().window(label); },
        support::runtime::SystemClock::instance(), std::move(item_stop));
  });
  // Once the app is ending no window goes any more: the caller's stop ends the wait, even while the
  // item is still queued behind busy threads.
  auto result = waiting.get(std::move(stop));
  if (!result) {
    return services::sentence(kNewSpaceNotPrepared);
  }
  return *result;
}

services::Answer<void> close_workspace_windows(Application& app, std::stop_token stop) {
  destroy_workspace_windows(app);
  return await_workspace_windows_gone(app, std::move(stop));
}

void return_to_setup(Application& app, std::uint64_t generation) {
  if (auto released = release_console_if_current(app, generation, ReleaseSteps{.setup_expanded = true})) {
    finish_release(app, *released);
  }
  if (app.state<connection::ConnectionState>()->connection_is_current(generation)) {
    if (auto main = app.platform().window("main")) {
      (void)notch::set_notch_visible(*main, true);
      if (auto webview = main->webview()) {
        (void)webview->evaluate_script("document.dispatchEvent(new Event('velkor-settings'))");
      }
    }
  }
}

}  // namespace velkor_tarvo::shell
