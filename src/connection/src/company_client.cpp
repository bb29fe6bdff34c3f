#include "connection/company_client.hpp"

#include <poll.h>
#include <strings.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "support/curl_library.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::connection {

// The HTTPS layer sets up its TLS as it loads, off the caller's thread: a client waits for it at its
// first use.
void ensure_tls_provider() {
  support::curl::load_in_background();
}

// A kept connection, told by its two ends.
struct ConnectionEnds {
  std::string local_ip;
  long local_port = 0;
  std::string peer_ip;
  long peer_port = 0;
  auto operator<=>(const ConnectionEnds&) const = default;
};

struct CompanyClient::Handles {
  const support::curl::Library* curl = nullptr;
  // Shares connections, name lookups and TLS sessions between the client's requests.
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // The socket of each connection kept after an HTTP/1 reply, looked up when a request is given it
  // again (see on_connection_ready). An entry of a connection since closed is never looked up again:
  // its ends are not those of any live connection.
  std::mutex kept_mutex;
  std::map<ConnectionEnds, curl_socket_t> kept;
  // The address each "host:port" was last reached at by a request that got a reply (so over a
  // connection whose certificate matched the host's name). A request whose name lookup fails goes
  // there: libcurl looks names up on a thread of its own, and when no thread can start (the process at
  // its thread limit) no name could be looked up at all, while a stop must still reach its company.
  std::mutex reached_mutex;
  std::map<std::string, std::string> reached;
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CompanyClient::Handles*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<CompanyClient::Handles*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

constexpr long kStreamedReadSize = 256 * 1024;

// Kept connections recorded at most: past this the records start over (a connection whose record went
// is only not checked).
constexpr std::size_t kKeptConnectionRecords = 256;

struct Transfer {
  const support::curl::Library* curl = nullptr;
  CompanyClient::Handles* handles = nullptr;
  CURL* easy = nullptr;
  bool stale_connection = false;
  std::size_t limit = 0;
  std::stop_token stop;
  bool head_done = false;
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> bytes;
  BodySink* sink = nullptr;
  std::size_t received = 0;
  support::curl::HeadLineBound head_lines;
  bool too_large = false;
  bool refused = false;
};

// The head is complete: keep the final status, and refuse a body announced past the limit before any of
// it is read. Answers false to stop the transfer, also when there is no final status at all (libcurl
// reads a status line it cannot parse as 0 and goes on).
bool finish_head(Transfer& t) {
  long code = 0;
  t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 999) {
    return false;
  }
  t.head_done = true;
  t.status = static_cast<std::uint16_t>(code);
  curl_off_t announced = -1;
  t.curl->easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && static_cast<std::uint64_t>(announced) > t.limit) {
    t.too_large = true;
    return false;
  }
  if (t.sink != nullptr && t.sink->head) {
    std::optional<std::uint64_t> length;
    if (announced >= 0) {
      length = static_cast<std::uint64_t>(announced);
    }
    if (!t.sink->head(t.status, company_content_type(t.content_type), length)) {
      t.refused = true;
      return false;
    }
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Every line counts, a trailer's as much as a head's: the HTTP layer keeps them all until the end.
  if (!t->head_lines.admit(n)) {
    return 0;
  }
  // Lines after the head are trailers of a chunked body: they describe nothing of the reply's head.
  if (t->head_done) {
    return n;
  }
  std::string_view line(data, n);
  if (starts_with_no_case(line, "HTTP/")) {
    // A new head (after an interim 1xx one) starts over.
    t->content_type.reset();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    t->curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) {
      return n;
    }
    return finish_head(*t) ? n : 0;
  }
  if (!t->content_type && starts_with_no_case(line, "content-type:")) {
    t->content_type = std::string(trim_ows(line.substr(13)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // libcurl may end a malformed head on a line other than a bare line end; its first body byte ends it too.
  if (!t->head_done && !finish_head(*t)) {
    return 0;
  }
  if (n > t->limit - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->sink != nullptr) {
    if (!t->sink->bytes(std::span(reinterpret_cast<const std::uint8_t*>(data), n))) {
      t->refused = true;
      return 0;
    }
    return n;
  }
  t->bytes.insert(t->bytes.end(), reinterpret_cast<std::uint8_t*>(data),
                  reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

// Called once the request's connection is ready, before anything is sent on it. A kept HTTP/1
// connection that has bytes waiting before its next request was sent holds something no request asked
// for (stray bytes after the last reply, or the peer's closing): a client must not read them as the
// reply to this request (RFC 9112 section 6.3). The transfer is stopped here, nothing sent, and made again
// on a new connection; the stopped one is closed. A new connection is not checked: TLS 1.3 session
// tickets may wait on it, and nothing was asked on it before.
int on_connection_ready(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* t = static_cast<Transfer*>(user);
  long new_connections = 0;
  t->curl->easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &new_connections);
  if (new_connections != 0) {
    return CURL_PREREQFUNC_OK;
  }
  const ConnectionEnds ends{local_ip, local_port, peer_ip, peer_port};
  curl_socket_t socket = CURL_SOCKET_BAD;
  {
    std::lock_guard lock(t->handles->kept_mutex);
    const auto kept = t->handles->kept.find(ends);
    if (kept == t->handles->kept.end()) {
      return CURL_PREREQFUNC_OK;  // kept after an HTTP/2 reply: its peer may send at any time
    }
    socket = kept->second;
    t->handles->kept.erase(kept);
  }
  pollfd waiting{socket, POLLIN, 0};
  if (::poll(&waiting, 1, 0) > 0) {
    t->stale_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// After a transfer: when its HTTP/1 connection was kept for the next request, records its socket.
void record_kept_connection(const support::curl::Library& curl, CURL* easy, CompanyClient::Handles& handles) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  long version = 0;
  char* local_ip = nullptr;
  char* peer_ip = nullptr;
  long local_port = 0;
  long peer_port = 0;
  if (curl.easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD ||
      curl.easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
      (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) ||
      curl.easy_getinfo(easy, CURLINFO_LOCAL_IP, &local_ip) != CURLE_OK || local_ip == nullptr ||
      curl.easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer_ip) != CURLE_OK || peer_ip == nullptr ||
      curl.easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port) != CURLE_OK ||
      curl.easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peer_port) != CURLE_OK) {
    return;
  }
  std::lock_guard lock(handles.kept_mutex);
  if (handles.kept.size() >= kKeptConnectionRecords) {
    handles.kept.clear();
  }
  handles.kept[ConnectionEnds{local_ip, local_port, peer_ip, peer_port}] = socket;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct HeaderList {
  const support::curl::Library& curl;
  curl_slist* list = nullptr;
  bool failed = false;

  void add(const std::string& line) {
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (next == nullptr) {
      failed = true;
      return;
    }
    list = next;
  }
  ~HeaderList() {
    // The authorization line holds the key: leave no copy of it in freed memory.
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      ::explicit_bzero(node->data, ::strlen(node->data));
    }
    curl.slist_free_all(list);
  }
};

// "host:port" of an address, or empty when it has no host.
std::string host_and_port(const std::string& address) {
  auto url = support::url::parse(address);
  if (!url || url->hostname().empty()) {
    return {};
  }
  return std::string(url->hostname()) + ":" + std::to_string(url->effective_port());
}

// After a request that got a reply: the address its connection was made to, for `host`.
void record_reached_address(const support::curl::Library& curl, CURL* easy, CompanyClient::Handles& handles,
                            const std::string& host) {
  char* peer_ip = nullptr;
  if (host.empty() || curl.easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer_ip) != CURLE_OK ||
      peer_ip == nullptr || *peer_ip == '\0') {
    return;
  }
  std::lock_guard lock(handles.reached_mutex);
  handles.reached[host] = peer_ip;
}

// The connect-to rule sending `host` to the address it was last reached at, or empty when it has none.
std::string reached_rule(CompanyClient::Handles& handles, const std::string& host) {
  std::string address;
  {
    std::lock_guard lock(handles.reached_mutex);
    const auto found = handles.reached.find(host);
    if (host.empty() || found == handles.reached.end()) {
      return {};
    }
    address = found->second;
  }
  if (address.find(':') != std::string::npos) {
    address = "[" + address + "]";
  }
  // HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT, the port left as the address's own.
  return host + ":" + address + ":";
}

}  // namespace

CompanyClient::CompanyClient(CompanyClientOptions options)
    : options_(std::move(options)), handles_(std::make_unique<Handles>()) {}

CompanyClient::~CompanyClient() {
  if (handles_->share != nullptr) {
    handles_->curl->share_cleanup(handles_->share);
  }
}

std::expected<std::shared_ptr<CompanyClient>, std::string> build_company_client(
    CompanyClientOptions options) {
  ensure_tls_provider();
  const auto* curl = support::curl::library();
  if (curl == nullptr) {
    return std::unexpected(std::string(kClientNotPrepared));
  }
  auto client = std::make_shared<CompanyClient>(std::move(options));
  auto& handles = client->handles();
  handles.curl = curl;
  handles.share = curl->share_init();
  if (handles.share == nullptr ||
      curl->share_setopt(handles.share, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK ||
      curl->share_setopt(handles.share, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK ||
      curl->share_setopt(handles.share, CURLSHOPT_USERDATA, &handles) != CURLSHE_OK ||
      curl->share_setopt(handles.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl->share_setopt(handles.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl->share_setopt(handles.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return std::unexpected(std::string(kClientNotPrepared));
  }
  return client;
}

std::expected<std::shared_ptr<CompanyClient>, std::string> build_company_client(
    std::string_view scheme, std::chrono::milliseconds total_timeout) {
  CompanyClientOptions options;
  options.https_only = scheme == "https";
  options.total_timeout = total_timeout;
  return build_company_client(std::move(options));
}

CompanyExchange exchange_company_request(const CompanyClient& client, CompanyRequest request,
                                         std::size_t limit, std::stop_token stop) {
  CompanyExchange result;
  auto& handles = client.handles();
  const auto& options = client.options();
  const auto& curl = *handles.curl;

  HeaderList headers{curl};
  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += ": ";
    line += value;
    headers.add(line);
    has_content_type = has_content_type || ::strcasecmp(name.c_str(), "content-type") == 0;
    has_accept = has_accept || ::strcasecmp(name.c_str(), "accept") == 0;
  }
  if (!has_accept) {
    headers.add("Accept:");  // no "*/*" of libcurl's own: a request carries the headers its caller gave
  }
  if (request.bearer) {
    std::string line = "authorization: Bearer ";
    line.append(request.bearer->reveal());
    headers.add(line);
    support::wipe(line);
  }
  // curl sends no body, not even an empty one, for these methods unless it is given one.
  if (!request.body && (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")) {
    request.body.emplace();
  }
  if (request.body && !has_content_type) {
    headers.add("Content-Type:");  // no form-encoded default
  }
  headers.add("Expect:");

  const std::string host = host_and_port(request.address);
  Transfer transfer;
  // One attempt on a fresh handle (connections are shared): libcurl 7.88 keeps a pointer to the previous
  // transfer's freed headers in a reused handle and reads it when the next head starts with a folded line.
  const auto attempt = [&](bool new_connection, const std::string& connect_to) {
    CURL* easy = curl.easy_init();
    if (easy == nullptr) {
      return CURLE_FAILED_INIT;
    }
    transfer = Transfer{};
    transfer.curl = &curl;
    transfer.handles = &handles;
    transfer.easy = easy;
    transfer.limit = limit;
    transfer.stop = stop;
    transfer.sink = request.sink;

    bool ok = !headers.failed;
    auto set = [&](auto option, auto value) { ok = ok && curl.easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_SHARE, handles.share);
    set(CURLOPT_URL, request.address.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trust_anchors.empty()) {
      set(CURLOPT_CAINFO, options.trust_anchors.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_DNS_CACHE_TIMEOUT, static_cast<long>(options.name_cache_lifetime.count()));
    HeaderList rules{curl};
    if (!connect_to.empty()) {
      rules.add(connect_to);
      ok = ok && !rules.failed;
      set(CURLOPT_CONNECT_TO, rules.list);
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(options.total_timeout).count()));
    set(CURLOPT_HTTPHEADER, headers.list);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_PREREQFUNCTION, on_connection_ready);
    set(CURLOPT_PREREQDATA, &transfer);
    if (new_connection) {
      set(CURLOPT_FRESH_CONNECT, 1L);
    }
    if (transfer.sink != nullptr) {
      // A streamed body may run to tens of megabytes: larger reads mean far fewer calls per body.
      set(CURLOPT_BUFFERSIZE, kStreamedReadSize);
    }
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      set(CURLOPT_POSTFIELDS, request.body->data());
    }

    const CURLcode code = ok ? curl.easy_perform(easy) : CURLE_FAILED_INIT;
    if (code == CURLE_OK) {
      record_kept_connection(curl, easy, handles);
    }
    if (transfer.head_done) {
      record_reached_address(curl, easy, handles, host);
    }
    curl.easy_cleanup(easy);
    return code;
  };
  CURLcode code = attempt(false, {});
  // Stopped before anything was sent, on a kept connection holding bytes nobody asked for.
  if (code != CURLE_OK && transfer.stale_connection) {
    code = attempt(true, {});
  }
  // Nothing was sent either: the name could not be looked up.
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    if (const auto rule = reached_rule(handles, host); !rule.empty()) {
      code = attempt(false, rule);
    }
  }
  if (request.body) {
    support::wipe(*request.body);
  }

  if (transfer.head_done) {
    result.status = transfer.status;
    result.content_type = company_content_type(transfer.content_type);
  }
  if (transfer.too_large) {
    result.failure = ExchangeFailure::too_large;
  } else if (code != CURLE_OK) {
    result.failure = transfer.head_done ? ExchangeFailure::unreadable : ExchangeFailure::unreachable;
  } else if (!transfer.head_done) {
    result.failure = ExchangeFailure::unreachable;
  } else {
    result.bytes = std::move(transfer.bytes);
  }
  return result;
}

std::expected<CompanyResponse, std::string> read_company_response(const CompanyClient& client,
                                                                  CompanyRequest request, std::size_t limit,
                                                                  std::stop_token stop) {
  auto exchange = exchange_company_request(client, std::move(request), limit, std::move(stop));
  switch (exchange.failure) {
    case ExchangeFailure::none:
      return CompanyResponse{*exchange.status, std::move(exchange.content_type), std::move(exchange.bytes)};
    case ExchangeFailure::unreachable:
      return std::unexpected(std::string(kCompanyUnreachable));
    case ExchangeFailure::too_large:
      return std::unexpected(std::string(kResponseTooLarge));
    case ExchangeFailure::unreadable:
      break;
  }
  return std::unexpected(std::string(kResponseUnreadable));
}

std::string company_content_type(std::optional<std::string_view> header) {
  if (!header) {
    return "application/octet-stream";
  }
  for (unsigned char c : *header) {
    if (c != 0x09 && (c < 0x20 || c > 0x7E)) {
      return "application/octet-stream";
    }
  }
  return std::string(*header);
}

}  // namespace velkor_tarvo::connection
