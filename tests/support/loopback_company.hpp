#pragma once

// The company server on loopback, reached the way the product reaches a company: over https on port
// 443 of its host name, the system's trust store replaced by the server's test authority inside a
// private network and mount namespace (see private_network.hpp). Routes, bearer checks and the
// recorded requests are the server's own, reached through `->`.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_company/server.hpp"
#include "private_network.hpp"
#include "temp_dir.hpp"

namespace velkor_test {

struct LoopbackNetwork {
  // Names resolved to the loopback, which the server's certificate is valid for beside "localhost".
  std::vector<std::string> hosts;
  // See PrivateNetwork::own_x11_sockets.
  bool own_x11_sockets = false;
};

class LoopbackCompany {
 public:
  LoopbackCompany() = default;
  LoopbackCompany(const LoopbackCompany&) = delete;
  LoopbackCompany& operator=(const LoopbackCompany&) = delete;
  ~LoopbackCompany() { stop(); }

  // Makes the authority for "localhost" and the network's hosts, and enters the private network. False when
  // the test cannot go on: it then has a fatal failure, or is skipped where the namespace is out of reach
  // (not root). Call it from SetUp, before the test starts any thread that must reach the server.
  bool enter(const TempDir& scratch, const LoopbackNetwork& loopback = {}) {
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
    if (!entered) {
      [&] { GTEST_SKIP() << entered.error(); }();
      return false;
    }
    tls_ = std::move(*tls);
    return true;
  }

  // Starts the server on 443 with `scenario`, in place of one already running. False, with a fatal
  // failure, when it cannot.
  bool serve(fake_company::Scenario scenario = {}) {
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

  // Both at once, as most tests need them.
  bool start(const TempDir& scratch, fake_company::Scenario scenario = {},
             const LoopbackNetwork& loopback = {}) {
    return enter(scratch, loopback) && serve(std::move(scenario));
  }

  // Ends the server's stalled replies and its listening; safe to call twice, or with none started.
  void stop() {
    if (server_) {
      server_->stop();
    }
  }

  // Whether a server was started.
  explicit operator bool() const { return server_ != nullptr; }
  fake_company::Server* operator->() const { return server_.get(); }
  fake_company::Server& operator*() const { return *server_; }

 private:
  std::optional<fake_company::TlsFiles> tls_;
  std::unique_ptr<fake_company::Server> server_;
};

}  // namespace velkor_test
