#pragma once

// The company server on loopback, reached the way the product reaches a company: over https on port
// 443 of its host name, the system's trust store replaced by the server's test authority inside a
// private network and mount namespace (see private_network.hpp). Routes, bearer checks and the
// recorded requests are the server's own, reached through `->`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_company/server.hpp"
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
  ~LoopbackCompany();

  // Makes the authority for "localhost" and the network's hosts, and enters the private network.
  // False when the test cannot go on: it then has a fatal failure naming the cause, or is skipped
  // only where the machine gives no private network at all (see NetworkRefusal). Call it from SetUp,
  // before the test starts any thread that must reach the server.
  bool enter(const TempDir& scratch, const LoopbackNetwork& loopback = {});

  // Starts the server on 443 with `scenario`, in place of one already running. False, with a fatal
  // failure, when it cannot.
  bool serve(fake_company::Scenario scenario = {});

  // Both at once, as most tests need them.
  bool start(const TempDir& scratch, fake_company::Scenario scenario = {},
             const LoopbackNetwork& loopback = {});

  // Ends the server's stalled replies and its listening; safe to call twice, or with none started.
  void stop();

  // Whether a server was started.
  explicit operator bool() const { return server_ != nullptr; }
  fake_company::Server* operator->() const { return server_.get(); }
  fake_company::Server& operator*() const { return *server_; }

 private:
  std::optional<fake_company::TlsFiles> tls_;
  std::unique_ptr<fake_company::Server> server_;
};

}  // namespace velkor_test
