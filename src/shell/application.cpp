#include "shell/application.hpp"

namespace velkor_tarvo::shell {

std::vector<std::string> StateRegistry::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) {
    names.push_back(entry.module_path);
  }
  return names;
}

Application::Application(services::Services services, std::shared_ptr<support::runtime::Runtime> runtime)
    : services_(std::move(services)), runtime_(std::move(runtime)) {}

Application::~Application() = default;

void Application::adopt(std::shared_ptr<platform::App> app) {
  attach(*app);
  owned_platform_ = std::move(app);
}

platform::App& Application::platform() const {
  auto* app = platform_.load(std::memory_order_acquire);
  if (app == nullptr) {
    throw std::logic_error("the application is not built yet");
  }
  return *app;
}

}  // namespace velkor_tarvo::shell
