#include "shell/dispatcher.hpp"

#include <atomic>
#include <system_error>
#include <thread>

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

// Each task command runs on a thread of its own, not on a worker of a shared pool: a command waits on
// things outside (the company, the keyring, a dialog, the driver), and one that hangs must hold no
// thread that a stop, the quit or another command needs. It assumes each command ends on its stop, so
// that the threads are few once the app ends; at most kMaxCommandThreads run at once, and a command
// beyond them is refused at once rather than queued behind the others.
constexpr int kMaxCommandThreads = 512;
std::atomic<int> command_threads{0};

}  // namespace

bool dispatch_invoke(const std::shared_ptr<Application>& app, platform::Invoke invoke) {
  const Command* entry = find_command(invoke.command);
  if (entry == nullptr) {
    return false;
  }
  support::log::get("velkor_tarvo::shell")
      ->debug("command {} from {}", entry->name, invoke.caller.webview_label);
  // Once the person quit, no command starts: the exit waits only for those begun before it.
  if (app->attached() && app->platform().exiting()) {
    support::log::get("velkor_tarvo::shell")->debug("command {} refused: the app is ending", entry->name);
    invoke.responder->reject(Json("command " + std::string(entry->name) + " failed"));
    return true;
  }
  if (entry->thread == Thread::main) {
    run(*app, *entry, invoke, {});
    return true;
  }
  auto call = std::make_shared<platform::Invoke>(std::move(invoke));
  const auto refuse = [&] {
    command_threads.fetch_sub(1);
    support::log::get("velkor_tarvo::shell")->error("command {} found no thread", entry->name);
    call->responder->reject(Json("command " + std::string(entry->name) + " failed"));
    return true;
  };
  if (command_threads.fetch_add(1) >= kMaxCommandThreads) {
    return refuse();
  }
  // Counted from here, on the thread that dispatches it, so that a quit in this same turn waits for it.
  auto ticket = std::make_shared<CommandsUnderWay::Ticket>(app->commands().enter());
  try {
    std::thread([app, entry, call, ticket] {
      {
        // The runtime's end stops the command too.
        std::stop_callback forward(app->runtime().stop_token(), [&ticket] { ticket->stop().request_stop(); });
        run(*app, *entry, *call, ticket->stop().get_token());
      }
      command_threads.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    return refuse();
  }
  return true;
}

}  // namespace velkor_tarvo::shell
