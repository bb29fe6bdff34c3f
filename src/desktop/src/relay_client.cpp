#include "desktop/relay_client.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "support/url.hpp"

namespace velkor_tarvo::desktop {
namespace {

struct Endpoint {
  std::string_view name;
  std::chrono::milliseconds timeout;
};

constexpr std::array<Endpoint, 10> kEndpoints{{
    {"pair", std::chrono::seconds(10)},
    {"poll", std::chrono::seconds(30)},
    {"stop", std::chrono::seconds(10)},
    {"consent", std::chrono::seconds(10)},
    {"started", std::chrono::seconds(10)},
    {"authority", std::chrono::seconds(2)},
    {"completed", std::chrono::seconds(10)},
    {"files/pair", std::chrono::seconds(10)},
    {"files/poll", std::chrono::seconds(30)},
    {"files/completed", std::chrono::seconds(10)},
}};

// The most a test stretches a time-out by: a poll's 30 s becomes at most a little over eight hours.
constexpr double kMaxTimeoutRoom = 1'000;

}  // namespace

std::optional<std::string> parse_company_address(std::string_view address) {
  auto url = support::url::parse(address);
  if (!url || url->protocol() != "https:" || url->hostname().empty() || url->has_credentials() ||
      !(url->pathname().empty() || url->pathname() == "/") || url->has_query() || url->has_fragment() ||
      address.size() > kMaxCompanyAddressBytes || url->effective_port() != 443) {
    return std::nullopt;
  }
  return url->origin();
}

std::optional<NativeHttp> native_http_client(std::string_view address, connection::CompanyClientOptions options) {
  auto origin = parse_company_address(address);
  if (!origin) {
    return std::nullopt;
  }
  connection::ensure_tls_provider();
  options.https_only = true;
  options.total_timeout = std::chrono::seconds(10);
  auto client = connection::build_company_client(std::move(options));
  if (!client) {
    return std::nullopt;
  }
  return NativeHttp{std::move(*origin), std::move(*client)};
}

std::chrono::milliseconds with_room(std::chrono::milliseconds timeout, double room) {
  if (!std::isfinite(room) || room <= 1) {
    return timeout;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(timeout.count()) * std::min(room, kMaxTimeoutRoom)));
}

std::optional<std::chrono::milliseconds> relay_timeout(std::string_view endpoint, double room) {
  for (const auto& known : kEndpoints) {
    if (known.name == endpoint) {
      return with_room(known.timeout, room);
    }
  }
  return std::nullopt;
}

std::optional<RelayReply> post_relay(const NativeHttp& http, std::string_view endpoint,
                                     const support::json::Value& body, const support::SecretString* bearer,
                                     std::size_t reply_cap, std::stop_token stop,
                                     const support::runtime::Clock& clock, double timeout_room) {
  auto timeout = relay_timeout(endpoint, timeout_room);
  if (!timeout) {
    return std::nullopt;
  }
  std::string text = support::json::write_compact(body);
  if (text.size() > kMaxRelayBodyBytes) {
    return std::nullopt;
  }
  connection::CompanyRequest request;
  request.method = "POST";
  request.address = http.origin + "/hosted/desktop/" + std::string(endpoint);
  request.headers = {{"Origin", http.origin}, {"Content-Type", "application/json"}};
  if (bearer != nullptr) {
    request.bearer = bearer->clone();
  }
  request.body = std::move(text);
  request.timeout = *timeout;
  // Only a reply in 200 to 299 is read: any other ends the exchange at its head.
  std::vector<std::uint8_t> received;
  connection::BodySink sink{[](std::uint16_t status, std::string_view, std::optional<std::uint64_t>) {
                              return status >= 200 && status <= 299;
                            },
                            [&received](std::span<const std::uint8_t> piece) {
                              received.insert(received.end(), piece.begin(), piece.end());
                              return true;
                            }};
  request.sink = &sink;
  const auto start = clock.now_monotonic();
  auto exchange = connection::exchange_company_request(*http.client, std::move(request), reply_cap, stop);
  if (exchange.failure != connection::ExchangeFailure::none) {
    return std::nullopt;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(received.data()), received.size());
  auto value = support::json::parse(bytes, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    return std::nullopt;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_monotonic() - start);
  return RelayReply{std::move(*value), static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))};
}

}  // namespace velkor_tarvo::desktop
