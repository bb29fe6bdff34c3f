#include "connection/company_access.hpp"
#include "shell/services/services.hpp"

namespace velkor_tarvo::services {

// Each subsystem replaces its stand-in here when it lands.
Services make_services(const std::shared_ptr<support::runtime::Runtime>& runtime) {
  auto services = stand_in_services();
  connection::CompanyConnectionOptions company;
  company.runtime = runtime;
  services.company = std::make_shared<connection::CompanyConnection>(std::move(company));
  return services;
}

}  // namespace velkor_tarvo::services
