#include "shell/application.hpp"

#include <stdexcept>

namespace velkor_tarvo::shell {

std::shared_ptr<Application> Application::create(States states, const ServiceFactory& make_services,
                                                 std::shared_ptr<support::runtime::Runtime> runtime) {
  auto application = std::make_shared<Application>(std::move(states), runtime);
  std::weak_ptr<Application> weak = application;
  services::WindowLookup windows = [weak](std::string_view label) -> std::shared_ptr<platform::Window> {
    auto self = weak.lock();
    return self && self->attached() ? self->platform().window(label) : nullptr;
  };
  auto platform = [weak]() -> platform::App* {
    auto self = weak.lock();
    return self && self->attached() ? &self->platform() : nullptr;
  };
  auto quit_app = [weak] {
    if (auto self = weak.lock()) {
      self->quit();
    }
  };
  auto native = std::make_shared<native::NativeSide>(platform);
  application->services_ = make_services(ServiceContext{application->states_, std::move(runtime), windows,
                                                        std::move(platform), std::move(quit_app),
                                                        std::move(native), weak});
  return application;
}

Application::Application(States states, std::shared_ptr<support::runtime::Runtime> runtime)
    : states_(std::move(states)), runtime_(std::move(runtime)) {}

Application::~Application() = default;

void Application::adopt(std::shared_ptr<platform::App> app) {
  attach(*app);
  owned_platform_ = std::move(app);
}

void Application::quit() const {
  services_.workspace->clear_notification_state();
  platform().exit(0);
}

std::shared_ptr<notch::MorphState> Application::morph_state() const {
  return state<notch::MorphState>();
}

std::shared_ptr<shortcut::ShortcutRegistry> Application::shortcut_registry() const {
  return state<shortcut::ShortcutRegistry>();
}

bool Application::consent_surface_open() const {
  return state<desktop::surface::Surface>()->open.load();
}

platform::App& Application::platform() const {
  auto* app = platform_.load(std::memory_order_acquire);
  if (app == nullptr) {
    throw std::logic_error("the application is not built yet");
  }
  return *app;
}

}  // namespace velkor_tarvo::shell
