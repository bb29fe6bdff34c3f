#include "shell/services.hpp"

#include <gtest/gtest.h>

#include "connection/company_access.hpp"
#include "desktop/bridge.hpp"
#include "local_folders/local_folder_service.hpp"
#include "shell/application.hpp"
#include "updater/engine.hpp"

namespace velkor_tarvo {
namespace {

TEST(ServiceWiring, TheAppUsesTheCompanyConnectionTheDesktopBridgeTheUpdaterAndTheOtherSubsystemsStandIns) {
  auto runtime = std::make_shared<support::runtime::Runtime>();
  auto application =
      shell::Application::create(shell::States(updater::new_update_runtime("0.1.21", false, true, {}, 0)),
                                 shell::make_services, runtime);
  const auto& services = application->services();
  EXPECT_NE(dynamic_cast<connection::CompanyConnection*>(services.company.get()), nullptr);
  EXPECT_NE(dynamic_cast<desktop::DesktopBridge*>(services.desktop.get()), nullptr);
  EXPECT_NE(dynamic_cast<updater::UpdaterEngine*>(services.updater.get()), nullptr);
  EXPECT_NE(dynamic_cast<local_folders::LocalFolderService*>(services.local_folders.get()), nullptr);
  // Before the framework app is built no window is found, and nothing throws.
  EXPECT_EQ(services.desktop->present_consent_surface().error(), "Abre primero tu espacio de VelkorBot.");
  runtime->shutdown();
}

}  // namespace
}  // namespace velkor_tarvo
