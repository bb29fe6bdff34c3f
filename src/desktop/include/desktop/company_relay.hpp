#pragma once

// The bridge's relay client and pairing checks behind the interface other subsystems use.

#include <memory>

#include "connection/company_client.hpp"
#include "services/company_relay.hpp"

namespace velkor_tarvo::desktop {

// `options`: the client's settings beyond the fixed recipe, as native_http_client takes them.
std::shared_ptr<services::CompanyRelay> make_company_relay(connection::CompanyClientOptions options = {});

}  // namespace velkor_tarvo::desktop
