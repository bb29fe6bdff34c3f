#include "shell/workspace_windows.hpp"

#include <optional>
#include <vector>

#include "connection/connection_state.hpp"
#include "native/work_items.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"
#include "shell/texts.hpp"

namespace velkor_tarvo::shell {

void destroy_workspace_windows(Application& app) {
  for (const char* label : {"notch", "console"}) {
    if (auto window = app.platform().window(label)) {
      (void)window->destroy();
    }
  }
}

services::Answer<void> close_workspace_windows(Application& app) {
  destroy_workspace_windows(app);
  auto self = app.shared_from_this();
  auto waiting = app.runtime().spawn_blocking([self](std::stop_token stop) {
    return native::await_previous_workspace_closed(
        [&self](std::string_view label) { return self->platform().window(label); },
        support::runtime::SystemClock::instance(), std::move(stop));
  });
  auto result = waiting.get();
  if (!result) {
    return services::sentence(kNewSpaceNotPrepared);
  }
  return *result;
}

void return_to_setup(Application& app, std::uint64_t generation) {
  struct Released {
    std::optional<desktop::local_state::LocalSnapshot> snapshot;
    std::vector<std::shared_ptr<platform::Window>> windows;
  };
  auto connection = app.state<connection::ConnectionState>();
  const auto& services = app.services();
  auto released = connection->if_current(generation, [&] {
    services.updater->clear_update_token();
    services.workspace->clear_workspace_state();
    services.workspace->clear_notification_state();
    Released result{services.desktop->local_state_snapshot(), {}};
    auto morph = app.state<notch::MorphState>();
    morph->generation->fetch_add(1);
    morph->presented.store(false);
    morph->setup_expanded.store(true);
    for (const char* label : {"notch", "console"}) {
      if (auto window = app.platform().window(label)) {
        result.windows.push_back(std::move(window));
      }
    }
    return result;
  });
  if (released) {
    if (released->snapshot) {
      services.desktop->apply_native_visibility(*released->snapshot);
      services.desktop->emit_desktop_state(released->snapshot->state);
    }
    for (auto& window : released->windows) {
      (void)window->destroy();
    }
  }
  if (connection->connection_is_current(generation)) {
    if (auto main = app.platform().window("main")) {
      (void)notch::set_notch_visible(*main, true);
      if (auto webview = main->webview()) {
        (void)webview->evaluate_script("document.dispatchEvent(new Event('velkor-settings'))");
      }
    }
  }
}

}  // namespace velkor_tarvo::shell
