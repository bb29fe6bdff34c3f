// The company client's reading of a reply: the input after the first byte is what a company server
// sends back, byte for byte, on a real loopback connection. The first byte sets the body limit and
// whether well-formed exchanges on the same client come before and after it (state left from one must
// not matter to the next). A reply read whole stays within the limit, and its content type is either
// the fallback or a printable value that the server sent; the content-type rule alone keeps a printable
// value and replaces anything else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "connection/company_client.hpp"
#include "fuzz_target.hpp"

namespace {

namespace connection = velkor_tarvo::connection;

constexpr std::string_view kFallback = "application/octet-stream";

bool printable(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) {
      return false;
    }
  }
  return true;
}

// Answers every connection with the current reply once its request head has arrived, then closes it.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    fuzz::check(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd_, 16) == 0 &&
                    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "a loopback port listens");
    port_ = ntohs(address.sin_port);
    std::thread([this] { run(); }).detach();
  }

  std::uint16_t port() const { return port_; }

  void set_reply(std::string_view reply) {
    std::lock_guard lock(mutex_);
    reply_.assign(reply);
  }

 private:
  void run() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
          break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
      // The whole request head was read, so closing sends no reset over the reply.
      ::close(client);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

connection::CompanyRequest request_to(std::uint16_t port) {
  connection::CompanyRequest request;
  request.address = "http://127.0.0.1:" + std::to_string(port) + "/hosted/reply";
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // Both live for the whole run: the server thread never ends.
  static LoopbackServer* const server = new LoopbackServer();
  static const auto client = [] {
    connection::CompanyClientOptions options;
    options.https_only = false;
    options.total_timeout = std::chrono::milliseconds(5000);
    auto built = connection::build_company_client(std::move(options));
    fuzz::check(built.has_value(), "the company client is built");
    return *built;
  }();

  const std::string_view reply = fuzz::text_of(data + 1, size - 1);
  const std::size_t limit = std::size_t{data[0] & 0x7fu} * 16;
  const bool around = (data[0] & 0x80) != 0;
  const auto well_formed_exchange = [&] {
    server->set_reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Before: 1\r\nContent-Length: 2\r\n\r\n{}");
    const auto before = connection::exchange_company_request(*client, request_to(server->port()), 1024);
    fuzz::check(before.failure == connection::ExchangeFailure::none && before.content_type == "application/json" &&
                    std::string_view(reinterpret_cast<const char*>(before.bytes.data()), before.bytes.size()) == "{}",
                "a well-formed reply reads");
  };
  if (around) {
    well_formed_exchange();
  }

  const std::string rule = connection::company_content_type(reply);
  fuzz::check(rule == reply ? printable(reply) : rule == kFallback && !printable(reply),
              "the content-type rule keeps exactly the printable values");

  server->set_reply(reply);
  const auto exchange = connection::exchange_company_request(*client, request_to(server->port()), limit);
  if (exchange.status) {
    fuzz::check(exchange.content_type == kFallback ||
                    (printable(exchange.content_type) && reply.find(exchange.content_type) != std::string_view::npos),
                "a content type is the fallback or a printable value the server sent");
  } else {
    fuzz::check(exchange.failure == connection::ExchangeFailure::unreachable && exchange.bytes.empty(),
                "without a response head there is nothing but unreachable");
  }
  if (exchange.failure == connection::ExchangeFailure::none) {
    fuzz::accepted();
    fuzz::check(exchange.status.has_value() && *exchange.status >= 200, "a reply read whole has a final status");
    fuzz::check(exchange.bytes.size() <= limit, "a reply read whole is within the limit");
  } else {
    fuzz::check(exchange.bytes.empty(), "a failed reply hands out no bytes");
  }
  // Nor does anything the reply left behind (bytes past its end on a kept connection) matter after it.
  if (around) {
    well_formed_exchange();
  }
  return 0;
}
