#include "shell/dispatcher.hpp"

#include "shell/application.hpp"
#include "shell/commands.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::shell {
namespace {

using services::CallingWebview;
using services::Json;

// Notes in the debug log how each call was answered; the answer itself is never logged.
class TracedResponder final : public platform::Responder {
 public:
  TracedResponder(std::string_view command, platform::Responder& inner) : command_(command), inner_(inner) {}
  void resolve(Json value) override {
    support::log::get("velkor_tarvo::shell")->debug("command {} resolved", command_);
    inner_.resolve(std::move(value));
  }
  void resolve_json_text(std::string text) override {
    support::log::get("velkor_tarvo::shell")->debug("command {} resolved", command_);
    inner_.resolve_json_text(std::move(text));
  }
  void reject(Json error) override {
    support::log::get("velkor_tarvo::shell")->debug("command {} rejected", command_);
    inner_.reject(std::move(error));
  }

 private:
  std::string_view command_;
  platform::Responder& inner_;
};

void run(Application& app, const Command& entry, const platform::Invoke& invoke, std::stop_token stop) {
  const CallingWebview caller{invoke.webview, invoke.caller};
  const ArgumentReader args(entry.name, invoke.body);
  TracedResponder responder(entry.name, *invoke.responder);
  const CommandCall call{app, caller, std::move(stop)};
  try {
    entry.run(entry, call, args, responder);
  } catch (const std::exception& error) {
    support::log::get("velkor_tarvo::shell")->error("command {} failed: {}", entry.name, error.what());
    responder.reject(Json("command " + std::string(entry.name) + " failed"));
  }
}

}  // namespace

bool dispatch_invoke(const std::shared_ptr<Application>& app, platform::Invoke invoke) {
  const Command* entry = find_command(invoke.command);
  if (entry == nullptr) {
    return false;
  }
  support::log::get("velkor_tarvo::shell")
      ->debug("command {} from {}", entry->name, invoke.caller.webview_label);
  if (entry->thread == Thread::main) {
    run(*app, *entry, invoke, {});
    return true;
  }
  auto call = std::make_shared<platform::Invoke>(std::move(invoke));
  // Counted from here, on the thread that dispatches it, so that a quit in this same turn waits for it.
  (void)app->runtime().spawn(
      [app, entry, call, ticket = app->commands().enter()](std::stop_token stop) mutable {
        std::stop_callback forward(stop, [&ticket] { ticket.stop().request_stop(); });
        run(*app, *entry, *call, ticket.stop().get_token());
      });
  return true;
}

}  // namespace velkor_tarvo::shell
