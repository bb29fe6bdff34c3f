#include "loopback_company.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "private_network.hpp"

namespace velkor_test {

LoopbackCompany::~LoopbackCompany() {
  stop();
}

bool LoopbackCompany::enter(const TempDir& scratch, const LoopbackNetwork& loopback) {
  auto tls = fake_company::make_test_certificates(scratch.path() / "tls", loopback.hosts);
  if (!tls) {
    [&] { FAIL() << tls.error(); }();
    return false;
  }
  PrivateNetwork network{.trust_store = tls->authority, .own_x11_sockets = loopback.own_x11_sockets};
  for (const auto& host : loopback.hosts) {
    network.hosts.emplace_back(host, "127.0.0.1");
  }
  auto entered = enter_private_network(network, scratch);
  if (!entered && entered.error().out_of_reach) {
    [&] { GTEST_SKIP() << "this machine gives the test no private network: " << entered.error().cause; }();
    return false;
  }
  if (!entered) {
    [&] { FAIL() << "cannot enter the private network: " << entered.error().cause; }();
    return false;
  }
  tls_ = std::move(*tls);
  return true;
}

bool LoopbackCompany::serve(fake_company::Scenario scenario) {
  if (!tls_) {
    [] { FAIL() << "the server is started inside the private network: enter it first"; }();
    return false;
  }
  stop();
  server_.reset();
  auto server =
      fake_company::Server::start(std::move(scenario), {.host = "127.0.0.1", .port = 443, .tls = tls_});
  if (!server) {
    [&] { FAIL() << server.error(); }();
    return false;
  }
  server_ = std::move(*server);
  return true;
}

bool LoopbackCompany::start(const TempDir& scratch, fake_company::Scenario scenario,
                            const LoopbackNetwork& loopback) {
  return enter(scratch, loopback) && serve(std::move(scenario));
}

void LoopbackCompany::stop() {
  if (server_) {
    server_->stop();
  }
}

}  // namespace velkor_test
