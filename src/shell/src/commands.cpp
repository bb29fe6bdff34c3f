#include "shell/commands.hpp"

#include <algorithm>

#include "connection/connection_state.hpp"
#include "connection/texts.hpp"
#include "native/browser.hpp"
#include "native/texts.hpp"
#include "native/work_items.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"
#include "shell/open_console.hpp"
#include "shell/texts.hpp"
#include "shell/workspace_windows.hpp"
#include "support/log.hpp"
#include "support/secret_string.hpp"
#include "support/url.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::shell {
namespace {

using services::Answer;
using services::Json;
using services::sentence;
using Call = const CommandCall&;

// Handlers, in the order of the rows below. Each takes the call and its decoded arguments.

Answer<void> quit_app(Call call) {
  call.app.quit();
  return {};
}

// A task: the keyring delete runs as a work item and the command answers from it.
Answer<void> forget_access(Call call, std::string address) {
  auto& app = call.app;
  auto company = app.services().company;
  auto origin = company->normalize_console_address(address);
  if (!origin) {
    return sentence(origin.error());
  }
  auto connection = app.state<connection::ConnectionState>();
  const auto cancelled = connection->cancel_connection_generation();
  if (!cancelled.done) {
    return sentence(connection::kPendingNotForgotten);
  }
  return_to_setup(app, cancelled.generation);
  auto deleting = app.runtime().spawn_blocking([connection, company, generation = cancelled.generation,
                                                origin = std::move(*origin)]() -> Answer<void> {
    auto deleted = native::delete_access_if_current(*connection, generation, *company, origin);
    if (!deleted) {
      return sentence(kConnectionChanged);
    }
    return *deleted;
  });
  return native::await_item(std::move(deleting), connection::kSavedAccessNotDeleted, call.stop);
}

Answer<void> desktop_return(Call call, std::uint64_t presentation) {
  return call.app.services().desktop->desktop_return(call.caller, presentation);
}

Answer<services::JsonText> workspace_handshake(Call call, std::uint8_t protocol, std::string ui_version) {
  return call.app.services().workspace->workspace_handshake(call.caller, protocol, std::move(ui_version));
}

Answer<services::JsonText> desktop_permissions(Call call, std::uint64_t presentation, bool approved) {
  return call.app.services().desktop->desktop_permissions(call.caller, presentation, approved);
}

Answer<services::JsonText> desktop_permission_status(Call call, std::uint64_t presentation) {
  return call.app.services().desktop->desktop_permission_status(call.caller, presentation);
}

Answer<void> expand_setup(Call call, bool expanded, bool animate) {
  return notch::expand_setup(call.app, expanded, animate);
}

Answer<void> open_in_browser(Call call, std::string address) {
  auto normalized = call.app.services().company->normalize_console_address(address);
  if (!normalized) {
    return sentence(normalized.error());
  }
  auto url = support::url::parse(*normalized);
  if (!url) {
    return sentence(native::kLinkInvalid);
  }
  return native::launch_in_browser(*url);
}

// A task: the address file lies in the data folder, which may be on a share that stops answering.
Answer<std::string> console_address(Call call) {
  return call.app.services().company->console_address();
}

// Answered only when the caller is refused. A new process takes over; one that cannot be started
// leaves this process running with its instance socket and hot key, and the page's call unanswered.
Answer<Restarting> desktop_restart(Call call, std::uint64_t presentation) {
  auto& app = call.app;
  if (auto verified = app.services().desktop->verify_surface_caller(call.caller, presentation); !verified) {
    return sentence(verified.error());
  }
  if (auto restarted = app.platform().restart(); !restarted) {
    support::log::get("velkor_tarvo::shell")->error("desktop_restart: {}", restarted.error().message);
  }
  return Restarting{};
}

Answer<void> desktop_stop(Call call, std::uint64_t presentation) {
  return call.app.services().desktop->desktop_stop(call.caller, presentation);
}

Answer<void> link_device(Call call, std::string address) {
  return call.app.services().company->link_device(std::move(address), call.stop);
}

Answer<void> open_console(Call call, std::string address, std::optional<std::string> access,
                          std::optional<bool> remember, std::optional<bool>) {
  return shell::open_console(call.app, OpenConsoleRequest{std::move(address), std::move(access), remember},
                             call.stop);
}

Answer<bool> access_saved(Call call, std::string address) {
  auto& app = call.app;
  auto company = app.services().company;
  auto origin = company->normalize_console_address(address);
  if (!origin) {
    return sentence(origin.error());
  }
  auto probe = app.runtime().spawn_blocking([company, origin = std::move(*origin)]() -> Answer<bool> {
    auto saved = company->read_company_access(origin);
    if (!saved) {
      return sentence(saved.error());
    }
    return saved->has_value();
  });
  return native::await_item(std::move(probe), kSavedAccessNotChecked, call.stop);
}

Answer<std::string> workspace_save(Call call, std::string nonce, std::string name,
                                   std::vector<std::uint8_t> bytes) {
  return call.app.services().workspace->workspace_save(call.caller, std::move(nonce), std::move(name),
                                                       std::move(bytes), call.stop);
}

Answer<services::JsonText> workspace_share(Call call, std::string nonce, std::string name,
                                           std::vector<std::uint8_t> bytes, std::string sha256) {
  return call.app.services().workspace->workspace_share(call.caller, std::move(nonce), std::move(name),
                                                        std::move(bytes), std::move(sha256), call.stop);
}

Answer<void> desktop_consent(Call call, std::uint64_t presentation, bool approved, std::string mode,
                             std::uint64_t duration_seconds, std::optional<std::string> duration) {
  return call.app.services().desktop->desktop_consent(
      call.caller,
      desktop::ConsentRequest{presentation, approved, std::move(mode), duration_seconds, std::move(duration)},
      call.stop);
}

Answer<services::JsonText> workspace_notify(Call call, std::string nonce, workspace::DeliveryRef reference,
                                            std::string language) {
  return call.app.services().workspace->workspace_notify(call.caller, std::move(nonce), std::move(reference),
                                                         std::move(language), call.stop);
}

// The reply goes to the page as the JSON text written while the body arrived.
Answer<services::JsonText> workspace_request(Call call, std::string nonce, std::string path,
                                             std::string method, std::string accept,
                                             std::optional<std::string> body) {
  return call.app.services().workspace->workspace_request(
      call.caller,
      workspace::WorkspaceRequest{std::move(nonce), std::move(path), std::move(method), std::move(accept),
                                  std::move(body)},
      call.stop);
}

Answer<void> cancel_connection(Call call) {
  auto& app = call.app;
  const auto& services = app.services();
  services.company->cancel_device_links();
  (void)app.state<connection::ConnectionState>()->cancel_connection_generation();
  services.updater->clear_update_token();
  services.workspace->clear_workspace_state();
  services.workspace->clear_notification_state();
  services.desktop->refresh_desktop_surface();
  services.local_folders->reset_local_folders();
  if (auto closed = close_workspace_windows(app, call.stop); !closed) {
    return closed;
  }
  app.state<notch::MorphState>()->presented.exchange(false);
  if (auto main = app.platform().window("main")) {
    (void)notch::set_notch_visible(*main, true);
  }
  return {};
}

Answer<services::JsonText> desktop_pair_pending(Call call, std::uint64_t presentation) {
  return call.app.services().desktop->desktop_pair_pending(call.caller, presentation, call.stop);
}

Answer<services::JsonText> workspace_notifications(Call call, std::string nonce, std::string worker_id,
                                                   std::optional<bool> enabled,
                                                   platform::PageChannel review) {
  return call.app.services().workspace->workspace_notifications(
      call.caller, std::move(nonce), std::move(worker_id), enabled, review, call.stop);
}

using enum Thread;
using enum CapabilityName;

// The command table: one row per page command.
constexpr auto kCommands = std::to_array<Command>({
    row<quit_app>("quit_app", main, main_commands),
    row<forget_access>("forget_access", task, main_commands, {"address"}),
    row<desktop_return>("desktop_return", main, consent_commands, {"presentation"}),
    row<workspace_handshake>("workspace_handshake", main, workspace_commands, {"protocol", "uiVersion"}),
    row<desktop_permissions>("desktop_permissions", main, consent_commands, {"presentation", "approved"}),
    row<desktop_permission_status>("desktop_permission_status", main, consent_commands, {"presentation"}),
    row<expand_setup>("expand_setup", main, main_commands, {"expanded", "animate"}),
    row<open_in_browser>("open_in_browser", main, main_commands, {"address"}),
    row<console_address>("console_address", task, main_commands),
    row<desktop_restart>("desktop_restart", main, consent_commands, {"presentation"}),
    row<desktop_stop>("desktop_stop", main, consent_commands, {"presentation"}),
    row<link_device>("link_device", task, main_commands, {"address"}),
    row<open_console>("open_console", task, main_commands, {"address", "access", "remember", "showChat"}),
    row<access_saved>("access_saved", task, main_commands, {"address"}),
    row<workspace_save>("workspace_save", task, workspace_commands, {"nonce", "name", "bytes"}),
    row<workspace_share>("workspace_share", task, workspace_commands, {"nonce", "name", "bytes", "sha256"}),
    row<desktop_consent>("desktop_consent", task, consent_commands,
                         {"presentation", "approved", "mode", "durationSeconds", "duration"}),
    row<workspace_notify>("workspace_notify", task, workspace_commands, {"nonce", "reference", "language"}),
    row<workspace_request>("workspace_request", task, workspace_commands,
                           {"nonce", "path", "method", "accept", "body"}),
    row<cancel_connection>("cancel_connection", task, main_commands),
    row<desktop_pair_pending>("desktop_pair_pending", task, consent_commands, {"presentation"}),
    row<workspace_notifications>("workspace_notifications", task, workspace_commands,
                                 {"nonce", "workerId", "enabled", "review"}),
});
static_assert(names_are_unique(kCommands), "two command rows share a name");

constexpr std::size_t kShortestName =
    std::ranges::min(kCommands, {}, [](const Command& c) { return c.name.size(); }).name.size();
constexpr std::size_t kLongestName =
    std::ranges::max(kCommands, {}, [](const Command& c) { return c.name.size(); }).name.size();

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) {
    return nullptr;
  }
  for (const auto& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace velkor_tarvo::shell
