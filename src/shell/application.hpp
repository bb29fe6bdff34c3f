#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "shell/app_context.hpp"
#include "shell/services/services.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::shell {

// The managed states, keyed by type. Registration happens before any other thread sees the
// registry; afterwards it is only read.
class StateRegistry {
 public:
  // Each type once, under its module path; a second registration of a type is refused.
  template <class T>
  bool manage(std::string module_path, std::shared_ptr<T> state) {
    for (const auto& entry : entries_) {
      if (entry.type == std::type_index(typeid(T))) {
        return false;
      }
    }
    entries_.push_back(Entry{std::type_index(typeid(T)), std::move(module_path), std::move(state)});
    return true;
  }

  // Throws std::logic_error when T was never registered: that is a wiring fault, not a user error.
  template <class T>
  std::shared_ptr<T> get() const {
    for (const auto& entry : entries_) {
      if (entry.type == std::type_index(typeid(T))) {
        return std::static_pointer_cast<T>(entry.state);
      }
    }
    throw std::logic_error("state not managed");
  }

  template <class T>
  bool has() const {
    for (const auto& entry : entries_) {
      if (entry.type == std::type_index(typeid(T))) {
        return true;
      }
    }
    return false;
  }

  // Module paths in registration order.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::type_index type;
    std::string module_path;
    std::shared_ptr<void> state;
  };
  std::vector<Entry> entries_;
};

// "The application": what commands, hooks, tasks and services are handed. It owns the task runtime,
// the managed states, the neighbouring services and, once built, the framework's running app.
class Application : public std::enable_shared_from_this<Application> {
 public:
  Application(services::Services services, std::shared_ptr<support::runtime::Runtime> runtime);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  const services::Services& services() const { return services_; }
  support::runtime::Runtime& runtime() const { return *runtime_; }

  // The framework app; called while it is built (by the setup hook) and again with ownership after.
  void attach(platform::App& app) { platform_.store(&app, std::memory_order_release); }
  void adopt(std::shared_ptr<platform::App> app);
  // Throws std::logic_error before the app is attached.
  platform::App& platform() const;
  bool attached() const { return platform_.load(std::memory_order_acquire) != nullptr; }

  void set_context(std::shared_ptr<const AppContext> context) { context_ = std::move(context); }
  const AppContext& context() const { return *context_; }

 private:
  StateRegistry states_;
  services::Services services_;
  std::shared_ptr<support::runtime::Runtime> runtime_;
  std::atomic<platform::App*> platform_{nullptr};
  std::shared_ptr<platform::App> owned_platform_;
  std::shared_ptr<const AppContext> context_;
};

}  // namespace velkor_tarvo::shell
