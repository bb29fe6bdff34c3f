#pragma once

// The HTTPS client every company request goes out on, and the bounded reader of its replies. One
// recipe for every client: the system's trust store, no proxy of any kind, redirects never followed,
// a 5 s connect time-out and a caller's total time-out. A host whose name cannot be looked up (the
// resolver runs on a thread of its own, which cannot always start) is reached at the address it was last
// reached at over a verified connection of the same client; its certificate is still checked against
// its name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection/texts.hpp"
#include "support/secret_string.hpp"

namespace velkor_tarvo::connection {

inline constexpr std::size_t kWorkspaceResponseLimit = 40'000'000;
inline constexpr std::size_t kWorkspaceJsonLimit = 524'288;
inline constexpr std::chrono::milliseconds kConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kWorkspaceTimeout{30'000};
inline constexpr std::chrono::milliseconds kDeviceLinkTimeout{15'000};

// Sets up the process-wide TLS and HTTP layer once; later and concurrent calls wait for the first.
void ensure_tls_provider();

struct CompanyClientOptions {
  // Only https addresses may be requested.
  bool https_only = true;
  std::chrono::milliseconds total_timeout = kWorkspaceTimeout;
  // Trust these PEM authorities instead of the system's; empty means the system's. For tests.
  std::filesystem::path trust_anchors;
  // How long a name once looked up is kept before it is looked up again.
  std::chrono::seconds name_cache_lifetime{60};
};

// Shared by reference; requests on one client reuse its connections and may run concurrently.
class CompanyClient {
 public:
  explicit CompanyClient(CompanyClientOptions options);
  ~CompanyClient();
  CompanyClient(const CompanyClient&) = delete;
  CompanyClient& operator=(const CompanyClient&) = delete;

  const CompanyClientOptions& options() const { return options_; }

  struct Handles;
  Handles& handles() const { return *handles_; }

 private:
  CompanyClientOptions options_;
  std::unique_ptr<Handles> handles_;
};

// HTTPS only exactly when the scheme is "https".
std::expected<std::shared_ptr<CompanyClient>, std::string> build_company_client(
    std::string_view scheme, std::chrono::milliseconds total_timeout);
std::expected<std::shared_ptr<CompanyClient>, std::string> build_company_client(CompanyClientOptions options);

// Takes a response body as it arrives instead of holding it: `head` once the response head is in
// (status, content type, the announced length if any), then `bytes` for each piece. Either one
// answering false ends the transfer as unreadable.
struct BodySink {
  std::function<bool(std::uint16_t status, std::string_view content_type,
                     std::optional<std::uint64_t> length)>
      head;
  std::function<bool(std::span<const std::uint8_t> piece)> bytes;
};

struct CompanyRequest {
  std::string method = "GET";
  std::string address;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as "authorization: Bearer <key>" and nowhere else.
  std::optional<support::SecretString> bearer;
  // Wiped once sent: it may carry a key.
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the body goes here and the exchange's bytes stay empty; the limit still applies.
  BodySink* sink = nullptr;
};

struct CompanyResponse {
  std::uint16_t status = 0;
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

enum class ExchangeFailure {
  none,
  unreachable,  // no response head
  too_large,    // announced or read past the limit
  unreadable,   // the body broke off or timed out
};

// One request as sent and read: the status is known as soon as a response head arrived, even when the
// body then failed, so that callers who judge by the status first can.
struct CompanyExchange {
  std::optional<std::uint16_t> status;
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  ExchangeFailure failure = ExchangeFailure::none;
};

CompanyExchange exchange_company_request(const CompanyClient& client, CompanyRequest request,
                                         std::size_t limit, std::stop_token stop = {});

// The reply, whatever its status, or one of the sentences above.
std::expected<CompanyResponse, std::string> read_company_response(const CompanyClient& client,
                                                                  CompanyRequest request, std::size_t limit,
                                                                  std::stop_token stop = {});

// The first content-type value when every byte is TAB or printable ASCII, else "application/octet-stream".
std::string company_content_type(std::optional<std::string_view> header);

}  // namespace velkor_tarvo::connection
