#include "shell/dispatcher.hpp"

#include <functional>
#include <map>

#include "shell/application.hpp"
#include "shell/commands.hpp"
#include "shell/connection_state.hpp"
#include "shell/notch.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::shell {
namespace {

using services::Answer;
using services::CallingWebview;
using services::Json;

struct Call {
  Application& app;
  const CallingWebview& caller;
  const ArgumentReader& args;
  platform::Responder& responder;
  std::stop_token stop;
};

template <class T>
void answer(platform::Responder& responder, Answer<T> result) {
  if (!result) {
    responder.reject(Json(std::move(result.error())));
  } else if constexpr (std::is_void_v<T>) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(Json(std::move(*result)));
  }
}

// Decodes one argument or answers its decoding error and leaves the body.
#define VELKOR_ARG(name, read)                            \
  auto name = (read);                                     \
  if (!name) {                                            \
    call.responder.reject(Json(std::move(name.error()))); \
    return;                                               \
  }

using Body = std::function<void(Call&)>;

const std::map<std::string_view, Body>& bodies() {
  static const std::map<std::string_view, Body> table = {
      {"quit_app", [](Call& call) { answer(call.responder, quit_app(call.app)); }},
      {"forget_access",
       [](Call& call) {
         VELKOR_ARG(address, call.args.text("address"));
         answer(call.responder, forget_access(call.app, std::move(*address)));
       }},
      {"desktop_return",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         answer(call.responder,
                call.app.services().desktop->desktop_return(call.app, call.caller, *presentation));
       }},
      {"workspace_handshake",
       [](Call& call) {
         VELKOR_ARG(protocol, call.args.u8("protocol"));
         VELKOR_ARG(ui_version, call.args.text("uiVersion"));
         answer(call.responder, call.app.services().workspace->workspace_handshake(
                                    call.app, call.caller, *protocol, std::move(*ui_version)));
       }},
      {"desktop_permissions",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         VELKOR_ARG(approved, call.args.boolean("approved"));
         answer(call.responder, call.app.services().desktop->desktop_permissions(call.app, call.caller,
                                                                                 *presentation, *approved));
       }},
      {"desktop_permission_status",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         answer(call.responder,
                call.app.services().desktop->desktop_permission_status(call.app, call.caller, *presentation));
       }},
      {"expand_setup",
       [](Call& call) {
         VELKOR_ARG(expanded, call.args.boolean("expanded"));
         VELKOR_ARG(animate, call.args.boolean("animate"));
         answer(call.responder, notch::expand_setup(call.app, *expanded, *animate));
       }},
      {"open_in_browser",
       [](Call& call) {
         VELKOR_ARG(address, call.args.text("address"));
         // Opening outside addresses comes with the browser hand-over; until then none is opened.
         answer(call.responder, Answer<void>(services::sentence("El enlace no es válido.")));
       }},
      {"console_address",
       [](Call& call) { answer(call.responder, call.app.services().company->console_address(call.app)); }},
      {"desktop_restart",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         auto restarted = desktop_restart(call.app, call.caller, *presentation);
         if (!restarted) {
           answer(call.responder, std::move(restarted));
         }
       }},
      {"desktop_stop",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         answer(call.responder,
                call.app.services().desktop->desktop_stop(call.app, call.caller, *presentation));
       }},
      {"link_device",
       [](Call& call) {
         VELKOR_ARG(address, call.args.text("address"));
         answer(call.responder, call.app.services().company->link_device(std::move(*address), call.stop));
       }},
      {"open_console",
       [](Call& call) {
         VELKOR_ARG(address, call.args.text("address"));
         VELKOR_ARG(access, call.args.optional_text("access"));
         VELKOR_ARG(remember, call.args.optional_boolean("remember"));
         VELKOR_ARG(show_chat, call.args.optional_boolean("showChat"));
         if (*access) {
           support::wipe(**access);
         }
         // Opening the console comes with the workspace; until then no console opens.
         answer(call.responder,
                Answer<void>(services::sentence("No se pudo abrir el espacio de tu empresa.")));
       }},
      {"access_saved",
       [](Call& call) {
         VELKOR_ARG(address, call.args.text("address"));
         answer(call.responder, access_saved(call.app, std::move(*address)));
       }},
      {"workspace_save",
       [](Call& call) {
         VELKOR_ARG(nonce, call.args.text("nonce"));
         VELKOR_ARG(name, call.args.text("name"));
         VELKOR_ARG(bytes, call.args.byte_list("bytes"));
         answer(call.responder,
                call.app.services().workspace->workspace_save(call.app, call.caller, std::move(*nonce),
                                                              std::move(*name), std::move(*bytes)));
       }},
      {"workspace_share",
       [](Call& call) {
         VELKOR_ARG(nonce, call.args.text("nonce"));
         VELKOR_ARG(name, call.args.text("name"));
         VELKOR_ARG(bytes, call.args.byte_list("bytes"));
         VELKOR_ARG(sha256, call.args.text("sha256"));
         answer(call.responder, call.app.services().workspace->workspace_share(
                                    call.app, call.caller, std::move(*nonce), std::move(*name),
                                    std::move(*bytes), std::move(*sha256)));
       }},
      {"desktop_consent",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         VELKOR_ARG(approved, call.args.boolean("approved"));
         VELKOR_ARG(mode, call.args.text("mode"));
         VELKOR_ARG(duration_seconds, call.args.u64("durationSeconds"));
         VELKOR_ARG(duration, call.args.optional_text("duration"));
         answer(call.responder, call.app.services().desktop->desktop_consent(
                                    call.app, call.caller,
                                    services::ConsentRequest{*presentation, *approved, std::move(*mode),
                                                             *duration_seconds, std::move(*duration)}));
       }},
      {"workspace_notify",
       [](Call& call) {
         VELKOR_ARG(nonce, call.args.text("nonce"));
         VELKOR_ARG(reference, call.args.delivery_reference("reference"));
         VELKOR_ARG(language, call.args.text("language"));
         answer(call.responder,
                call.app.services().workspace->workspace_notify(call.app, call.caller, std::move(*nonce),
                                                                std::move(*reference), std::move(*language)));
       }},
      {"workspace_request",
       [](Call& call) {
         VELKOR_ARG(nonce, call.args.text("nonce"));
         VELKOR_ARG(path, call.args.text("path"));
         VELKOR_ARG(method, call.args.text("method"));
         VELKOR_ARG(accept, call.args.text("accept"));
         VELKOR_ARG(body, call.args.optional_text("body"));
         answer(call.responder,
                call.app.services().workspace->workspace_request(
                    call.app, call.caller,
                    services::WorkspaceRequest{std::move(*nonce), std::move(*path), std::move(*method),
                                               std::move(*accept), std::move(*body)}));
       }},
      {"cancel_connection", [](Call& call) { answer(call.responder, cancel_connection(call.app)); }},
      {"desktop_pair_pending",
       [](Call& call) {
         VELKOR_ARG(presentation, call.args.u64("presentation"));
         answer(call.responder,
                call.app.services().desktop->desktop_pair_pending(call.app, call.caller, *presentation));
       }},
      {"workspace_notifications",
       [](Call& call) {
         VELKOR_ARG(nonce, call.args.text("nonce"));
         VELKOR_ARG(worker_id, call.args.text("workerId"));
         VELKOR_ARG(enabled, call.args.optional_boolean("enabled"));
         VELKOR_ARG(review, call.args.page_channel("review"));
         answer(call.responder,
                call.app.services().workspace->workspace_notifications(
                    call.app, call.caller, std::move(*nonce), std::move(*worker_id), *enabled, *review));
       }},
  };
  return table;
}

#undef VELKOR_ARG

// Notes in the debug log how each call was answered; the answer itself is never logged.
class TracedResponder final : public platform::Responder {
 public:
  TracedResponder(std::string_view command, platform::Responder& inner) : command_(command), inner_(inner) {}
  void resolve(Json value) override {
    support::log::get("velkor_tarvo::shell")->debug("command {} resolved", command_);
    inner_.resolve(std::move(value));
  }
  void reject(Json error) override {
    support::log::get("velkor_tarvo::shell")->debug("command {} rejected", command_);
    inner_.reject(std::move(error));
  }

 private:
  std::string_view command_;
  platform::Responder& inner_;
};

void run(Application& app, const CommandSpec& entry, const platform::Invoke& invoke, std::stop_token stop) {
  const CallingWebview caller{invoke.webview, invoke.caller};
  const ArgumentReader args(entry.name, invoke.body);
  TracedResponder responder(entry.name, *invoke.responder);
  Call call{app, caller, args, responder, std::move(stop)};
  try {
    bodies().at(entry.name)(call);
  } catch (const std::exception& error) {
    support::log::get("velkor_tarvo::shell")->error("command {} failed: {}", entry.name, error.what());
    responder.reject(Json("command " + std::string(entry.name) + " failed"));
  }
}

}  // namespace

bool dispatch_invoke(const std::shared_ptr<Application>& app, platform::Invoke invoke) {
  const CommandSpec* entry = find_command(invoke.command);
  if (entry == nullptr) {
    return false;
  }
  support::log::get("velkor_tarvo::shell")
      ->debug("command {} from {}", entry->name, invoke.caller.webview_label);
  if (entry->mode == CommandMode::at_once) {
    run(*app, *entry, invoke, {});
    return true;
  }
  auto call = std::make_shared<platform::Invoke>(std::move(invoke));
  (void)app->runtime().spawn(
      [app, entry, call](std::stop_token stop) { run(*app, *entry, *call, std::move(stop)); });
  return true;
}

Answer<void> quit_app(Application& app) {
  app.services().workspace->clear_notification_state(app);
  app.platform().exit(0);
  return {};
}

Answer<void> forget_access(Application& app, std::string address) {
  const auto& services = app.services();
  auto origin = services.company->normalize_console_address(address);
  if (!origin) {
    return services::sentence(origin.error());
  }
  auto connection = app.state<connection::ConnectionState>();
  const auto cancelled = connection->cancel_connection_generation();
  if (!cancelled.done) {
    return services::sentence("No se pudo olvidar el acceso.");
  }
  notch::return_to_setup(app, cancelled.generation);
  auto deleted = connection->if_current(cancelled.generation,
                                        [&] { return services.company->delete_company_access(*origin); });
  if (!deleted) {
    return services::sentence("La conexión cambió. Revisa el acceso guardado.");
  }
  return *deleted;
}

Answer<void> desktop_restart(Application& app, const CallingWebview& caller, std::uint64_t presentation) {
  if (auto verified = app.services().desktop->verify_surface_caller(app, caller, presentation); !verified) {
    return verified;
  }
  app.platform().restart();
  return {};
}

Answer<void> cancel_connection(Application& app) {
  const auto& services = app.services();
  services.company->cancel_device_links();
  (void)app.state<connection::ConnectionState>()->cancel_connection_generation();
  services.updater->clear_update_token(app);
  services.workspace->clear_workspace_state(app);
  services.workspace->clear_notification_state(app);
  services.desktop->refresh_desktop_surface(app);
  services.local_folders->reset_local_folders(app);
  if (auto closed = notch::close_workspace_windows(app); !closed) {
    return closed;
  }
  app.state<notch::MorphState>()->presented.exchange(false);
  if (auto main = app.platform().window("main")) {
    (void)notch::set_notch_visible(*main, true);
  }
  return {};
}

Answer<bool> access_saved(Application& app, std::string address) {
  auto company = app.services().company;
  auto origin = company->normalize_console_address(address);
  if (!origin) {
    return services::sentence(origin.error());
  }
  auto probe = app.runtime().spawn_blocking([company, origin = std::move(*origin)]() -> Answer<bool> {
    auto saved = company->read_company_access(origin);
    if (!saved) {
      return services::sentence(saved.error());
    }
    return saved->has_value();
  });
  auto result = probe.get();
  if (!result) {
    return services::sentence("No se pudo comprobar el acceso guardado.");
  }
  return *result;
}

}  // namespace velkor_tarvo::shell
