#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "notch/host.hpp"
#include "platform/app.hpp"
#include "shell/app_context.hpp"
#include "shell/commands_under_way.hpp"
#include "shell/services.hpp"
#include "shell/states.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::shell {

// "The application": what commands, hooks and tasks are handed. It owns the task runtime, the
// managed states, the neighbouring services and, once built, the framework's running app.
class Application : public std::enable_shared_from_this<Application>, public notch::Host {
 public:
  // The services are built from the states and a window lookup into this application.
  static std::shared_ptr<Application> create(States states, const ServiceFactory& make_services,
                                             std::shared_ptr<support::runtime::Runtime> runtime);
  Application(States states, std::shared_ptr<support::runtime::Runtime> runtime);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const States& states() const { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  const Services& services() const { return services_; }
  support::runtime::Runtime& runtime() const override { return *runtime_; }

  // The framework app; called while it is built (by the setup hook) and again with ownership after.
  void attach(platform::App& app) { platform_.store(&app, std::memory_order_release); }
  void adopt(std::shared_ptr<platform::App> app);
  // Throws std::logic_error before the app is attached.
  platform::App& platform() const override;
  bool attached() const override { return platform_.load(std::memory_order_acquire) != nullptr; }

  // What the notch reaches of the app.
  std::shared_ptr<notch::MorphState> morph_state() const override;
  std::shared_ptr<shortcut::ShortcutRegistry> shortcut_registry() const override;
  bool consent_surface_open() const override;
  std::shared_ptr<notch::Host> host_handle() override { return shared_from_this(); }

  // The quit_app path: clears the notification state and ends the event loop with code 0.
  void quit() const;

  // The task commands dispatched and not yet ended.
  CommandsUnderWay& commands() { return commands_; }

  // How open_console waits for the workspace page's two confirmations (true: both arrived); tests
  // replace it to move time themselves.
  using ConfirmationWait = std::function<bool(connection::ConnectionState&, std::uint64_t generation,
                                              std::chrono::nanoseconds timeout)>;
  void set_confirmation_wait(ConfirmationWait wait) { confirmation_wait_ = std::move(wait); }
  const ConfirmationWait& confirmation_wait() const { return confirmation_wait_; }

  void set_context(std::shared_ptr<const AppContext> context) { context_ = std::move(context); }
  const AppContext& context() const { return *context_; }

 private:
  States states_;
  Services services_;
  std::shared_ptr<support::runtime::Runtime> runtime_;
  std::atomic<platform::App*> platform_{nullptr};
  std::shared_ptr<platform::App> owned_platform_;
  std::shared_ptr<const AppContext> context_;
  CommandsUnderWay commands_;
  ConfirmationWait confirmation_wait_ = [](connection::ConnectionState& state, std::uint64_t generation,
                                           std::chrono::nanoseconds timeout) {
    return state.wait_for_confirmations(generation, timeout);
  };
};

}  // namespace velkor_tarvo::shell
