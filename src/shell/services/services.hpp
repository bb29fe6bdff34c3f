#pragma once

#include <memory>

#include "shell/services/company.hpp"
#include "shell/services/desktop.hpp"
#include "shell/services/driver_host.hpp"
#include "shell/services/local_folders.hpp"
#include "shell/services/updater.hpp"
#include "shell/services/workspace.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::services {

// The neighbouring subsystems the shell calls. Each is replaced by its owner's implementation.
struct Services {
  std::shared_ptr<CompanyAccess> company;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<DriverHost> driver_host;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<LocalFolderSharing> local_folders;
  std::shared_ptr<Updater> updater;
};

// The services this build wires in.
Services make_services(const std::shared_ptr<support::runtime::Runtime>& runtime);
// Every service as its stand-in.
Services stand_in_services();

}  // namespace velkor_tarvo::services
