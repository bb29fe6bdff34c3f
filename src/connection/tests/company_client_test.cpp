#include "connection/company_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "closed_port.hpp"
#include "connection/device_link.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "process_memory.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::connection {
namespace {

using fake_company::BodyMode;
using fake_company::Reply;
using fake_company::Route;

constexpr std::size_t kLimit = 4096;

Reply body_reply(std::size_t size, BodyMode mode = BodyMode::fixed) {
  Reply reply;
  reply.headers.push_back({"Content-Type", "application/octet-stream"});
  reply.body.assign(size, 'b');
  reply.mode = mode;
  reply.chunk_size = 1000;
  return reply;
}

class CompanyClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new velkor_test::TempDir("company-client");
    tls_ = new fake_company::TlsFiles(fake_company::make_test_certificates(folder_->path()).value());
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete folder_;
  }

  void SetUp() override {
    http_ = fake_company::Server::start().value();
    fake_company::ServerOptions options;
    options.tls = *tls_;
    https_ = fake_company::Server::start({}, options).value();
  }

  std::shared_ptr<CompanyClient> client(bool https_only, bool trusted = false) {
    CompanyClientOptions options;
    options.https_only = https_only;
    options.total_timeout = std::chrono::seconds(10);
    if (trusted) {
      options.trust_anchors = tls_->authority;
    }
    return build_company_client(std::move(options)).value();
  }

  CompanyRequest get(const fake_company::Server& server, std::string path) {
    CompanyRequest request;
    request.address = server.origin() + path;
    return request;
  }

  static velkor_test::TempDir* folder_;
  static fake_company::TlsFiles* tls_;
  std::unique_ptr<fake_company::Server> http_;
  std::unique_ptr<fake_company::Server> https_;
};

velkor_test::TempDir* CompanyClientTest::folder_ = nullptr;
fake_company::TlsFiles* CompanyClientTest::tls_ = nullptr;

struct ReadCase {
  const char* name;
  Reply reply;
  std::optional<std::chrono::milliseconds> timeout;
  // The bytes read, or the sentence.
  std::optional<std::size_t> size;
  std::string_view error = {};
};

TEST_F(CompanyClientTest, ReadsWithinTheLimit) {
  Reply stalled = body_reply(0, BodyMode::truncated);
  stalled.announced_length = kLimit + 1;
  // The second chunk comes long after the time-out; stopping the server ends the wait.
  Reply slow = body_reply(3000, BodyMode::chunked);
  slow.chunk_delay = std::chrono::seconds(60);
  Reply not_found = body_reply(10);
  not_found.status = 404;
  const ReadCase cases[] = {
      {"announced_exactly_the_limit", body_reply(kLimit), std::nullopt, kLimit},
      // Nothing of the body is ever sent: only a reader that judges the announced length answers this.
      {"announced_one_byte_more", stalled, std::nullopt, std::nullopt, kResponseTooLarge},
      {"chunked_exactly_the_limit", body_reply(kLimit, BodyMode::chunked), std::nullopt, kLimit},
      {"chunked_past_the_limit", body_reply(kLimit + 1, BodyMode::chunked), std::nullopt, std::nullopt,
       kResponseTooLarge},
      {"body_breaks_off", body_reply(500, BodyMode::truncated), std::nullopt, std::nullopt,
       kResponseUnreadable},
      {"still_streaming_at_the_time_out", slow, std::chrono::seconds(2), std::nullopt, kResponseUnreadable},
      {"not_found_is_a_reply", not_found, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("/case/") + c.name;
    http_->add_route(Route{"GET", path, {c.reply}});
    auto request = get(*http_, path);
    request.timeout = c.timeout;
    auto result = read_company_response(*client(false), std::move(request), kLimit);
    if (c.size) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->status, c.reply.status);
      EXPECT_EQ(result->bytes.size(), *c.size);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// A socket listening on a loopback port the system chose, which `port` is set to.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Reads a request's head from `fd`; false when the client hung up first.
bool read_request_head(int fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return false;
    }
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Sends all of `bytes` on `fd`; false when the client hung up first.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A loopback port the system chose, served by `serve` on a thread of its own, which is given the
// listening socket; ends by shutting that socket and joining the thread. Declared last among its
// owner's members, so that the thread starts after them and ends before them.
class ServingThread {
 public:
  ServingThread(std::string path, std::function<void(int listening)> serve) : path_(std::move(path)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this, serve = std::move(serve)] { serve(fd_); });
  }
  ~ServingThread() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Answers one connection with exactly the given bytes once the request head is in, then closes it: for
// replies no well-behaved server library would send.
class RawReply {
 public:
  explicit RawReply(std::string reply) : reply_(std::move(reply)) {}

  std::string address() const { return server_.address(); }

 private:
  void serve(int listening) {
    const int client = ::accept(listening, nullptr, nullptr);
    if (client < 0) {
      return;
    }
    if (read_request_head(client)) {
      (void)send_all(client, reply_);
    }
    ::close(client);
  }

  std::string reply_;
  ServingThread server_{"/raw", [this](int listening) { serve(listening); }};
};

TEST_F(CompanyClientTest, TheHeadEndsWhereLibcurlEndsIt) {
  // libcurl ends this head at the line that starts with a carriage return and reads the rest as body:
  // the reply still has its status, and its size is judged like any other body's.
  constexpr char kOddHead[] = "HTTP/1.1 200 O\n\rKMtenont-Type: text/plain\x19\0\0\xa9\r\n";
  const std::string body = "Content-Length: 3\r\n\r\nabc";
  const std::string odd_head = std::string(kOddHead, sizeof kOddHead - 1) + body;
  std::string many_trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
  for (int i = 0; i < 200; ++i) {
    many_trailers += "X-Trailer: " + std::string(1011, 't') + "\r\n";
  }
  many_trailers += "\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::size_t limit;
    std::optional<std::uint16_t> status;
    ExchangeFailure failure;
    std::string content_type;
    std::string body;
    bool after_a_reply = false;
  };
  const Case cases[] = {
      {"odd_head_within_the_limit", odd_head, kLimit, 200, ExchangeFailure::none, "application/octet-stream", body},
      {"odd_head_past_the_limit", odd_head, 8, 200, ExchangeFailure::too_large, "application/octet-stream", ""},
      // libcurl reads this status line as status 0 and hands on the rest: no reply at all.
      {"status_line_without_a_status", "HTTP/200 O\n\rKMtenont\n\r\nabc", kLimit, std::nullopt,
       ExchangeFailure::unreachable, "", ""},
      // Trailers come after the head and say nothing about the reply's type.
      {"content_type_in_a_trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nContent-Type: text/x-trailer\r\n\r\n",
       kLimit, 200, ExchangeFailure::none, "application/octet-stream", "abc"},
      // 200 KiB of trailers stay within the bound on a reply's head and trailer lines.
      {"trailers_within_the_head_bound", many_trailers, kLimit, 200, ExchangeFailure::none,
       "application/octet-stream", "abc"},
      // A head that starts with a folded line is refused by libcurl; after an earlier reply on the same
      // client, libcurl 7.88 would read the earlier reply's freed headers instead (seen under asan).
      {"folded_line_after_an_earlier_reply", "HTTP/1.1 200 OK\r\n\tfolded: x\r\nContent-Length: 2\r\n\r\nok",
       kLimit, std::nullopt, ExchangeFailure::unreachable, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shared = client(false);
    if (c.after_a_reply) {
      RawReply earlier("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Earlier: 1\r\nContent-Length: 2\r\n\r\nok");
      CompanyRequest request;
      request.address = earlier.address();
      ASSERT_EQ(exchange_company_request(*shared, std::move(request), c.limit).failure, ExchangeFailure::none);
    }
    RawReply server(c.reply);
    CompanyRequest request;
    request.address = server.address();
    const auto exchange = exchange_company_request(*shared, std::move(request), c.limit);
    EXPECT_EQ(exchange.status, c.status);
    EXPECT_EQ(exchange.failure, c.failure);
    EXPECT_EQ(exchange.content_type, c.content_type);
    EXPECT_EQ(std::string(exchange.bytes.begin(), exchange.bytes.end()), c.body);
  }
}

// Keeps its first connection open after a complete reply and, once told, sends bytes on it that no
// request asked for; every later connection gets `fresh`. Counts the requests each kind of connection
// carried.
class StrayAfterReply {
 public:
  StrayAfterReply(std::string first, std::string stray, bool stray_with_the_reply)
      : first_(std::move(first)), stray_(std::move(stray)), stray_with_the_reply_(stray_with_the_reply) {}
  ~StrayAfterReply() { done_ = true; }

  std::string address() const { return server_.address(); }
  // Sends the stray bytes now; whether the client's side took them all in (acknowledged) in time.
  bool send_stray() {
    send_stray_ = true;
    return velkor_test::eventually([&] { return stray_sent_.load(); });
  }
  int requests_on_the_first_connection() const { return on_first_; }
  int requests_on_later_connections() const { return on_later_; }

  static constexpr std::string_view kFresh =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n{\"fresh\":true}";

 private:
  void serve(int listening) {
    const int first = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (first < 0) {
      return;
    }
    if (read_request_head(first)) {
      ++on_first_;
      (void)send_all(first, stray_with_the_reply_ ? first_ + stray_ : first_);
    }
    if (!stray_with_the_reply_) {
      if (!velkor_test::eventually([&] { return send_stray_.load() || done_.load(); }) || done_) {
        ::close(first);
        return;
      }
      (void)send_all(first, stray_);
    }
    // Acknowledged by the client's side: the bytes wait in its socket.
    velkor_test::eventually([&] {
      int unacknowledged = 0;
      return ::ioctl(first, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    });
    stray_sent_ = true;
    // A request on the first connection is answered by nothing but what was already sent.
    std::thread first_reader([this, first] {
      while (read_request_head(first)) {
        ++on_first_;
      }
    });
    for (;;) {
      const int later = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (later < 0) {
        break;
      }
      if (read_request_head(later)) {
        ++on_later_;
        (void)send_all(later, kFresh);
      }
      ::close(later);
    }
    ::shutdown(first, SHUT_RDWR);
    first_reader.join();
    ::close(first);
  }

  std::string first_;
  std::string stray_;
  bool stray_with_the_reply_;
  std::atomic<bool> send_stray_{false};
  std::atomic<bool> stray_sent_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> on_first_{0};
  std::atomic<int> on_later_{0};
  ServingThread server_{"/stray", [this](int listening) { serve(listening); }};
};

// Bytes that follow a complete reply on a kept connection are no reply to the next request (RFC 9112
// 6.3): that request goes on a connection of its own and gets its own answer, whether the stray bytes
// came with the reply or after it, and whether they read as a reply or as nothing.
TEST_F(CompanyClientTest, BytesAfterACompleteReplyAreNotTheNextRequestsReply) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
  const std::string stray_reply = "HTTP/1.1 200 OK\r\nContent-Type: text/x-stray\r\nContent-Length: 5\r\n\r\nstray";
  struct Case {
    const char* name;
    std::string stray;
    bool with_the_reply;
  };
  const Case cases[] = {
      {"a_whole_reply_sent_later", stray_reply, false},
      {"bytes_that_read_as_no_reply_sent_later", std::string(300, 'a'), false},
      {"a_whole_reply_sent_with_the_reply", stray_reply, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StrayAfterReply server(reply, c.stray, c.with_the_reply);
    const auto shared = client(false);
    CompanyRequest request;
    request.address = server.address();
    const auto first = exchange_company_request(*shared, std::move(request), kLimit);
    ASSERT_EQ(first.failure, ExchangeFailure::none);
    ASSERT_EQ(std::string(first.bytes.begin(), first.bytes.end()), "ok");
    if (!c.with_the_reply) {
      ASSERT_TRUE(server.send_stray());
    }
    CompanyRequest next;
    next.method = "POST";
    next.body = "{\"n\":2}";
    next.address = server.address();
    const auto second = exchange_company_request(*shared, std::move(next), kLimit);
    EXPECT_EQ(second.failure, ExchangeFailure::none);
    EXPECT_EQ(second.content_type, "application/json");
    EXPECT_EQ(std::string(second.bytes.begin(), second.bytes.end()), "{\"fresh\":true}");
    EXPECT_EQ(server.requests_on_the_first_connection(), 1);
    EXPECT_EQ(server.requests_on_later_connections(), 1);
  }
}

TEST_F(CompanyClientTest, ContentTypeIsKeptOnlyWhenPrintable) {
  struct Case {
    std::optional<std::string> header;
    std::string expected;
  };
  const Case cases[] = {
      {"application/json; charset=utf-8", "application/json; charset=utf-8"},
      {"text/plain;\tcharset=ascii", "text/plain;\tcharset=ascii"},
      {"text/plain; name=\xc3\xa9", "application/octet-stream"},
      {std::nullopt, "application/octet-stream"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(company_content_type(c.header), c.expected);
  }
  Reply reply = body_reply(3);
  reply.headers = {{"Content-Type", "text/plain; name=\xc3\xa9"}};
  http_->add_route(Route{"GET", "/typed", {reply}});
  auto result = read_company_response(*client(false), get(*http_, "/typed"), kLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content_type, "application/octet-stream");
}

TEST_F(CompanyClientTest, RedirectIsReturnedAndNeverFollowed) {
  http_->add_route(Route{"GET", "/moved", {Reply::redirect(302, http_->origin() + "/elsewhere")}});
  auto result = read_company_response(*client(false), get(*http_, "/moved"), kLimit);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(std::string(result->bytes.begin(), result->bytes.end()), "moved");
  EXPECT_TRUE(http_->requests_to("/elsewhere").empty());
  EXPECT_EQ(http_->requests_to("/moved").size(), 1u);
}

TEST_F(CompanyClientTest, HttpsOnlyClientRefusesHttpWithoutSending) {
  auto result = read_company_response(*client(true), get(*http_, "/anything"), kLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCompanyUnreachable);
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(CompanyClientTest, UntrustedCertificateIsUnreachable) {
  auto result = read_company_response(*client(true), get(*https_, "/link"), kLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCompanyUnreachable);
  EXPECT_TRUE(https_->requests().empty());

  auto trusted = read_company_response(*client(true, true), get(*https_, "/link?code=ABCD-1234"), kLimit);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
}

TEST_F(CompanyClientTest, UnreachableAddressAnswersContactError) {
  CompanyRequest request;
  velkor_test::ClosedLoopbackPort closed;
  request.address = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  auto result = read_company_response(*client(false), std::move(request), kLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCompanyUnreachable);
}

// Points every proxy variable at `proxy` and clears the exceptions, so that only the client's own
// settings can keep a request off the proxy; puts the environment back afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) {
      if (::strcasecmp(name, "no_proxy") == 0) {
        env_.unset(name);
      } else {
        env_.set(name, proxy);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  velkor_test::ScopedEnv env_;
};

TEST_F(CompanyClientTest, ProxiesFromTheEnvironmentAreIgnored) {
  velkor_test::ClosedLoopbackPort closed;
  ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(closed.port()));
  auto plain = read_company_response(*client(false), get(*http_, "/link?code=A"), kLimit);
  ASSERT_TRUE(plain) << plain.error();
  auto secure = read_company_response(*client(true, true), get(*https_, "/link?code=B"), kLimit);
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_EQ(http_->requests_to("/link").size(), 1u);
  EXPECT_EQ(https_->requests_to("/link").size(), 1u);
}

TEST_F(CompanyClientTest, SendsTheBearerAndBodyAsGiven) {
  http_->add_route(Route{"PUT", "/hosted/thing", {Reply::json(201, "{}")}});
  CompanyRequest request = get(*http_, "/hosted/thing");
  request.method = "PUT";
  request.bearer = support::SecretString("key-0123456789");
  request.body = "raw body";
  auto result = read_company_response(*client(false), std::move(request), kLimit);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 201);
  auto seen = http_->requests_to("/hosted/thing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer key-0123456789");
  EXPECT_EQ(seen[0].body, "raw body");
  // No content type was given, so none is invented.
  EXPECT_FALSE(seen[0].header("content-type"));
  EXPECT_FALSE(seen[0].header("expect"));
}

TEST_F(CompanyClientTest, OneClientServesConcurrentRequests) {
  auto shared = client(false);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto result = read_company_response(*shared, get(*http_, "/link?code=" + std::to_string(i)), kLimit);
      if (result && result->status == 200) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(http_->requests_to("/link").size(), 8u);
}

// Answers one connection with the head of a reply, then the same line over and over until `cap` bytes
// went out or the client hung up, then the rest of the reply: a head or a trailer section that would
// never end for a client that read on.
class FloodingReply {
 public:
  FloodingReply(std::string start, std::string line, std::string end, std::size_t cap)
      : start_(std::move(start)), line_(std::move(line)), end_(std::move(end)), cap_(cap) {}

  std::string address() const { return server_.address(); }
  // Whether the whole reply went out, the flood up to its cap included. Read after the exchange.
  bool sent_whole() const { return sent_whole_.load(); }

 private:
  void serve(int listening) {
    const int client = ::accept(listening, nullptr, nullptr);
    if (client < 0) {
      return;
    }
    bool open = read_request_head(client) && send_all(client, start_);
    for (std::size_t sent = 0; open && sent < cap_; sent += line_.size()) {
      open = send_all(client, line_);
    }
    sent_whole_ = open && send_all(client, end_);
    ::close(client);
  }

  std::string start_;
  std::string line_;
  std::string end_;
  std::size_t cap_;
  std::atomic<bool> sent_whole_{false};
  ServingThread server_{"/flood", [this](int listening) { serve(listening); }};
};

// How far the resident memory rose above where it stood when `work` began.
template <typename Work>
long peak_growth_kib(Work work) {
  EXPECT_TRUE(velkor_test::reset_peak()) << "the peak could not be set back";
  const long before = velkor_test::status_kib("VmRSS");
  work();
  return velkor_test::status_kib("VmHWM") - before;
}

// Far more than the bound on a reply's head lines, and far more than the peak allowed below.
constexpr std::size_t kFloodBytes = 64u << 20;
constexpr long kAllowedGrowthKib = 16 * 1024;

enum class Flood { head, trailers };

struct FloodCase {
  const char* name;
  Flood flood;
  std::size_t limit;
  bool streamed;  // the body goes to a sink, as the workspace request takes it
  const char* method;
};

// Registration prints every row: its name is enough.
void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplyHeadFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(ReplyHeadFlood, EndsTheRequestWithinTheHeadBound) {
  const FloodCase& c = GetParam();
  const std::string line = "X-Flood: " + std::string(1013, 'a') + "\r\n";
  const bool trailers = c.flood == Flood::trailers;
  FloodingReply server(
      trailers ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
               : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n",
      line, trailers ? "\r\n" : "\r\nabc", kFloodBytes);

  CompanyClientOptions options;
  options.https_only = false;
  options.total_timeout = velkor_test::scaled(velkor_test::kPatience);
  const auto client = build_company_client(std::move(options)).value();
  {
    // Whatever the HTTP layer sets up at its first use is in place before the measure starts.
    RawReply warm("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    CompanyRequest request;
    request.address = warm.address();
    ASSERT_EQ(exchange_company_request(*client, std::move(request), c.limit).failure, ExchangeFailure::none);
  }

  std::size_t streamed_bytes = 0;
  BodySink sink{[](std::uint16_t, std::string_view, std::optional<std::uint64_t>) { return true; },
                [&](std::span<const std::uint8_t> piece) {
                  streamed_bytes += piece.size();
                  return true;
                }};
  CompanyExchange exchange;
  const long growth = peak_growth_kib([&] {
    CompanyRequest request;
    request.method = c.method;
    request.address = server.address();
    if (c.streamed) {
      request.sink = &sink;
    }
    exchange = exchange_company_request(*client, std::move(request), c.limit);
  });

  EXPECT_EQ(exchange.failure, trailers ? ExchangeFailure::unreadable : ExchangeFailure::unreachable);
  EXPECT_EQ(exchange.status, trailers ? std::optional<std::uint16_t>(200) : std::nullopt);
  EXPECT_TRUE(exchange.bytes.empty());
  EXPECT_EQ(streamed_bytes, trailers && c.streamed ? 3u : 0u);
  EXPECT_LT(growth, kAllowedGrowthKib) << "the request held " << growth << " KiB at its peak";
  EXPECT_FALSE(server.sent_whole()) << "the client read the whole flood";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyHeadFlood,
    testing::Values(FloodCase{"trailers of a workspace lookup", Flood::trailers, kWorkspaceJsonLimit, false, "GET"},
                    FloodCase{"trailers of a streamed workspace request", Flood::trailers,
                              kWorkspaceResponseLimit, true, "GET"},
                    FloodCase{"trailers of a device link reply", Flood::trailers, kDeviceLinkReplyLimit, false,
                              "POST"},
                    FloodCase{"head of a workspace lookup", Flood::head, kWorkspaceJsonLimit, false, "GET"},
                    FloodCase{"head of a streamed workspace request", Flood::head, kWorkspaceResponseLimit, true,
                              "GET"},
                    FloodCase{"head of a device link reply", Flood::head, kDeviceLinkReplyLimit, false, "POST"}),
    velkor_test::case_name(&FloodCase::name));

}  // namespace
}  // namespace velkor_tarvo::connection
