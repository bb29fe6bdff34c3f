#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connection/service.hpp"
#include "desktop/bridge.hpp"
#include "desktop/driver_host.hpp"
#include "desktop/service.hpp"
#include "local_folders/service.hpp"
#include "native/service.hpp"
#include "platform/app.hpp"
#include "services/common.hpp"
#include "shell/states.hpp"
#include "support/runtime.hpp"
#include "updater/service.hpp"
#include "workspace/service.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::shell {

class Application;

// The neighbouring subsystems the shell calls, each through its own interface.
struct Services {
  std::shared_ptr<connection::CompanyAccess> company;
  std::shared_ptr<workspace::Workspace> workspace;
  std::shared_ptr<desktop::DriverHost> driver_host;
  std::shared_ptr<desktop::Desktop> desktop;
  std::shared_ptr<local_folders::LocalFolderSharing> local_folders;
  std::shared_ptr<updater::Updater> updater;
};

// What a service may be built with: each takes only the parts it uses.
struct ServiceContext {
  const States& states;
  std::shared_ptr<support::runtime::Runtime> runtime;
  services::WindowLookup windows;
  // The framework app once it is built, else nullptr.
  std::function<platform::App*()> platform;
  // What the quit_app command does: clear the notification state and end the event loop with code 0.
  std::function<void()> quit_app;
  // The main thread and its dialogs, for the subsystems that ask the user for a path.
  std::shared_ptr<native::NativeSide> native;
  // The application being built, for the hooks that call back into the shell once it runs.
  std::weak_ptr<Application> application;
};

using ServiceFactory = std::function<Services(const ServiceContext&)>;

// The workspace service's parts, taken from the app's states and runtime.
workspace::WorkspaceOptions workspace_options(const ServiceContext& context);

// The desktop bridge's parts, taken from the app's states and runtime.
desktop::DesktopOptions desktop_options(const ServiceContext& context);

// The services this build wires in: a subsystem replaces its stand-in here when it lands.
Services make_services(const ServiceContext& context);

// The app's updater: releases signed with `public_key` from `update_host`, its state published into the
// notch page, an install relaunching through `quit_app`. make_services passes the built-in key and host.
std::shared_ptr<updater::Updater> make_app_updater(const ServiceContext& context, std::string public_key,
                                                   std::string update_host);

}  // namespace velkor_tarvo::shell
