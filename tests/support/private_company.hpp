#pragma once

// The company server on loopback, reached the way the product reaches a company: over https on port
// 443 of its host, the system's trust store replaced by the server's test authority inside a private
// network and mount namespace (see private_network.hpp).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_company/server.hpp"
#include "private_network.hpp"
#include "temp_dir.hpp"

namespace velkor_test {

// The running server, or null when the test cannot go on: it then has a fatal failure, or is skipped
// where the private network is out of reach (not root), so its body does not run. Call it from SetUp,
// before the test starts any thread that must reach the server.
inline std::unique_ptr<fake_company::Server> start_private_company(const TempDir& scratch,
                                                                   fake_company::Scenario scenario = {}) {
  auto tls = fake_company::make_test_certificates(scratch.path() / "tls");
  if (!tls) {
    [&] { FAIL() << tls.error(); }();
    return nullptr;
  }
  auto entered = enter_private_network({.hosts = {}, .trust_store = tls->authority}, scratch);
  if (!entered) {
    [&] { GTEST_SKIP() << entered.error(); }();
    return nullptr;
  }
  auto server = fake_company::Server::start(std::move(scenario), {.host = "127.0.0.1", .port = 443, .tls = *tls});
  if (!server) {
    [&] { FAIL() << server.error(); }();
    return nullptr;
  }
  return std::move(*server);
}

}  // namespace velkor_test
