#include "shell/open_console.hpp"

#include <chrono>

#include "connection/connection_state.hpp"
#include "connection/texts.hpp"
#include "console_release.hpp"
#include "notch/notch.hpp"
#include "notch/notch_actions.hpp"
#include "notch/page_addresses.hpp"
#include "shell/application.hpp"
#include "shell/texts.hpp"
#include "shell/workspace_windows.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/secret_string.hpp"
#include "support/uuid.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::shell {
namespace {

using services::Answer;
using services::sentence;

constexpr auto kConfirmationTimeout = std::chrono::seconds(20);
// Stands in for the key in the page: the native side attaches the key to the company calls itself.
constexpr std::string_view kAccessMarker = "native-owned-access";

constexpr ReleaseSteps kReleaseWorkspace{.reset_folders = true};
// The console a new one replaces: the setup page stays folded.
constexpr ReleaseSteps kReplaceConsole{.setup_expanded = false, .reset_folders = true};

// A blocking work item's result, or none once `stop` is requested first (the app is ending); the item
// then runs on to its end unwatched, or ends unrun when it was still queued.
template <class R>
std::optional<std::expected<R, support::runtime::TaskError>> unless_stopped(support::runtime::Task<R> task,
                                                                            const std::stop_token& stop) {
  auto result = task.get(stop);
  if (!result && stop.stop_requested()) {
    return std::nullopt;
  }
  return result;
}

// A workspace that failed after its window was built goes entirely, and its generation ends, so
// nothing of it (a key the user was told failed, above all) can still be acted on later. Once a newer
// connection began, what is there is the newer one's and stays.
void tear_down_workspace(Application& app, std::uint64_t generation) {
  auto connection = app.state<connection::ConnectionState>();
  const auto ended = connection->end_connection_if_current(generation);
  const auto own = ended.done ? ended.generation : generation;
  auto released = release_console_if_current(app, own, kReleaseWorkspace);
  if (!released) {
    return;
  }
  finish_release(app, *released);
  if (connection->connection_is_current(own)) {
    if (auto main = app.platform().window("main")) {
      (void)notch::set_notch_visible(*main, true);
    }
  }
}

void on_notch_window_event(const std::weak_ptr<Application>& weak, std::uint64_t generation,
                           platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::close_requested) {
    return;
  }
  event.prevent_close();
  auto app = weak.lock();
  if (app && app->state<connection::ConnectionState>()->connection_is_current_and_live(generation)) {
    notch::perform_notch_action(*app, notch::NotchAction{notch::NotchCommand::settings});
  }
}

}  // namespace

std::optional<std::string> workspace_init_script(std::string_view nonce, const support::url::Url& origin) {
  // Spliced between quotes: anything but the nonce's own alphabet would break out of them.
  if (!notch::is_hex32_id(nonce)) {
    return std::nullopt;
  }
  auto address = origin;
  address.set_hash("/pelmo-notch");
  std::string script = "Object.defineProperty(window, '__VELKOR_NATIVE_NONCE', { value: '";
  script += nonce;
  script +=
      "', writable: false, configurable: false });"
      "Object.defineProperty(window, '__VELKOR_NATIVE_VISIBLE', { value: false, writable: false, "
      "configurable: true "
      "});"
      "Object.defineProperty(window, '__VELKOR_NATIVE_CONTROL_VERSION', { value: 3, writable: false, "
      "configurable: "
      "false });"
      "Object.defineProperty(window, '__VELKOR_CONNECTOR_AUTHORIZATION_VERSION', { value: 1, writable: "
      "false, "
      "configurable: false });"
      "Object.defineProperty(window, '__VELKOR_UPDATE_VERSION', { value: 1, writable: false, configurable: "
      "false });"
      "Object.defineProperty(window, '__VELKOR_LOCAL_DESKTOP_VERSION', { value: 2, writable: false, "
      "configurable: "
      "false });"
      "Object.defineProperty(window, '__VELKOR_NOTCH_FIT_VERSION', { value: 1, writable: false, "
      "configurable: false "
      "});"
      "Object.defineProperty(window, '__VELKOR_WORKSPACE_ADDRESS', { value: ";
  script += support::json::write_script_literal(std::string(address.href()));
  script +=
      ", writable: false, configurable: false });Object.defineProperty(window, '__VELKOR_INITIAL_ACCESS', { "
      "value: ";
  script += support::json::write_script_literal(std::string(kAccessMarker));
  script += ", writable: false, configurable: true });";
  return script;
}

Answer<std::shared_ptr<platform::Window>> create_notch_window(Application& app, std::string init_script,
                                                              GuardContext guard) {
  const auto generation = guard.generation;
  platform::WindowConfig config;
  config.label = "notch";
  config.title = "VelkorBot · Tarvo";
  config.width = 192;
  config.height = 54;
  // Only the program moves and sizes it; it stays hidden until its page asks for a presentation.
  config.visible = false;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.sticky = true;
  config.shadow = false;
  config.focus = false;
  config.webview.url = "native-workspace.html#/pelmo-notch";
  config.webview.transparent = true;
  config.webview.initialization_scripts.push_back(std::move(init_script));
  config.webview.on_new_window = make_new_window_handler(guard.app, generation);
  config.webview.on_navigation = make_navigation_guard(std::move(guard));
  auto window = app.platform().create_window(std::move(config));
  if (!window) {
    return sentence(workspace::kConsoleNotOpened);
  }
  std::weak_ptr<Application> weak = app.shared_from_this();
  (*window)->on_event(
      [weak, generation](platform::WindowEvent& event) { on_notch_window_event(weak, generation, event); });
  return *window;
}

Answer<void> open_console(Application& app, OpenConsoleRequest request, std::stop_token stop) {
  const auto& services = app.services();
  std::optional<support::SecretString> key;
  if (request.access) {
    if (!request.access->empty()) {
      key = support::SecretString(std::move(*request.access));
    }
    support::wipe(*request.access);
  }
  auto origin = services.company->normalize_console_address(request.address);
  if (!origin) {
    return sentence(origin.error());
  }
  auto parsed_origin = support::url::parse(*origin);
  if (!parsed_origin) {
    return sentence(connection::kAddressInvalid);
  }
  if (key) {
    if (auto checked = services.company->check_access_key(key->reveal()); !checked) {
      return sentence(checked.error());
    }
  }
  auto pending = std::make_shared<connection::PendingAccessSlot>();
  if (key && request.remember.value_or(true)) {
    **pending->lock() = key->clone();
  }
  auto connection = app.state<connection::ConnectionState>();
  const std::uint64_t g = connection->begin_connection();
  if (!key) {
    if (stop.stop_requested()) {
      // Sent before the app began ending, begun after it: the console it replaces still goes, so a
      // desktop paired there is stopped where the company hears it; nothing is read or started.
      if (auto previous = release_console_if_current(app, g, kReplaceConsole)) {
        finish_release(app, *previous);
      }
      return sentence(connection::kSavedAccessTaskFailed);
    }
    auto company = services.company;
    auto saved = unless_stopped(app.runtime().spawn_blocking([company, origin = *origin] {
      return company->read_company_access(origin);
    }),
                                stop);
    if (!saved || !*saved) {
      return sentence(connection::kSavedAccessTaskFailed);
    }
    if (**saved && ***saved) {
      key = std::move(****saved);
    }
  }
  auto previous = release_console_if_current(app, g, kReplaceConsole);
  if (!previous) {
    return sentence(workspace::kConnectionCancelled);
  }
  finish_release(app, *previous);
  if (auto closed = await_workspace_windows_gone(app, stop); !closed) {
    return closed;
  }
  auto morph = app.state<notch::MorphState>();
  const std::string nonce = support::uuid::v4_simple();
  auto script = workspace_init_script(nonce, *parsed_origin);
  if (!script) {
    return sentence(kSpaceNotPrepared);
  }
  if (!key) {
    return sentence(connection::kAccessKeyRefused);
  }
  if (auto prepared = services.workspace->prepare_workspace_connection(*origin, std::move(*key), nonce, g);
      !prepared) {
    return prepared;
  }
  // Under the lock: a newer console's token is never overwritten by this one's.
  if (!connection->if_current(g, [&] { services.updater->set_update_token(nonce); })) {
    return sentence(workspace::kConnectionCancelled);
  }
  auto window = create_notch_window(app, std::move(*script),
                                    GuardContext{app.shared_from_this(), *parsed_origin, nonce, pending, g});
  if (!window) {
    if (auto released = release_console_if_current(app, g, kReleaseWorkspace)) {
      finish_release(app, *released);
    }
    return sentence(window.error());
  }
  if (!connection->connection_is_current(g)) {
    // Replaced while the window was built: this window must not outlive its generation, and the rest
    // belongs to whoever replaced it.
    (void)(*window)->destroy();
    return sentence(workspace::kConnectionCancelled);
  }
  if (!morph->presented.load()) {
    if (auto main = app.platform().window("main")) {
      auto shown = notch::place_setup_notch(app, *main, false, true);
      if (shown) {
        shown = notch::set_notch_visible(*main, true);
      }
      if (!shown) {
        tear_down_workspace(app, g);
        return sentence(shown.error().message);
      }
    }
  }
  auto wait = app.confirmation_wait();
  auto waiting = app.runtime().spawn_blocking(
      [wait, connection, g] { return wait(*connection, g, kConfirmationTimeout); });
  // The app's end cuts the wait short as its time-out would, and the console goes as it then goes.
  auto confirmed = unless_stopped(std::move(waiting), stop).value_or(false);
  if (!confirmed) {
    tear_down_workspace(app, g);
    return sentence(kConnectionNotConfirmed);
  }
  if (!*confirmed) {
    if (auto released = release_console_if_current(app, g, kReleaseWorkspace)) {
      finish_release(app, *released);
      if (auto closed = await_workspace_windows_gone(app, stop); !closed) {
        return closed;
      }
      if (auto main = app.platform().window("main")) {
        (void)notch::set_notch_visible(*main, true);
      }
    }
    return sentence(kAccessNotConfirmedInTime);
  }
  services.local_folders->load_local_folders(*origin);
  // Only the next start's shortcut rests on the address file, so the console's answer does not wait for
  // it: a data folder on a share that stops answering holds this work item alone. A failure loses only
  // that shortcut; the connection is live and its key may already be stored.
  auto company = services.company;
  const auto not_remembered = [] {
    support::log::get("velkor_tarvo::shell")
        ->warn("the console address was not remembered for the next start");
  };
  auto writing = app.runtime().spawn_blocking([company, origin = *origin, not_remembered] {
    if (!company->write_console_address(origin)) {
      not_remembered();
    }
  });
  if (writing.ready() && !writing.get()) {
    not_remembered();
  }
  return {};
}

}  // namespace velkor_tarvo::shell
