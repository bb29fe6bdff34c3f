#include "connection/device_link.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "connection/access_store.hpp"
#include "connection/browser.hpp"
#include "connection/company_address.hpp"
#include "connection/company_client.hpp"
#include "services/common.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::connection {
namespace {

std::atomic<std::uint64_t> g_device_link_generation{0};

constexpr std::size_t kNameMaxCharacters = 60;
constexpr std::size_t kLongTokenMinBytes = 32;

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_user_code(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') {
    return false;
  }
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && !is_code_character(code[i])) {
      return false;
    }
  }
  return true;
}

std::optional<support::json::Value> parse_reply_object(std::string_view body) {
  support::json::ParseOptions options;
  options.duplicates = support::json::DuplicateKeys::refuse;
  options.nested_duplicates = support::json::DuplicateKeys::last_wins;
  auto parsed = support::json::parse(body, options);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<std::string> text_member(const support::json::Value& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::uint64_t> count_member(const support::json::Value& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) {
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

std::string_view body_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

CompanyExchange post_company_json(const CompanyClient& client, const support::url::Url& address,
                                  std::string body, std::stop_token stop) {
  CompanyRequest request;
  request.method = "POST";
  request.address = std::string(address.href());
  request.headers = {{"content-type", "application/json"}, {"accept", "application/json"}};
  request.body = std::move(body);
  return exchange_company_request(client, std::move(request), kDeviceLinkReplyLimit, std::move(stop));
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// On the runtime's blocking pool when there is one, else right here on the calling task. Once `stop`
// is requested the caller no longer waits (the item runs on to its end unwatched): a keyring that never
// answers holds the item, not the link.
template <class F>
auto run_blocking(const std::shared_ptr<support::runtime::Runtime>& runtime, F work,
                  std::stop_token stop = {})
    -> std::expected<support::runtime::TaskResult<F>, support::runtime::TaskError> {
  using R = support::runtime::TaskResult<F>;
  if (runtime) {
    return runtime->spawn_blocking(std::move(work)).get(std::move(stop));
  }
  auto call = [&] {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      return work(std::stop_token{});
    } else {
      return work();
    }
  };
  if constexpr (std::is_void_v<R>) {
    call();
    return {};
  } else {
    return call();
  }
}

}  // namespace

void cancel_device_links() {
  g_device_link_generation.fetch_add(1);
}

std::expected<void, std::string> check_link_generation(std::uint64_t generation) {
  if (g_device_link_generation.load() != generation) {
    return fail(kLinkCancelled);
  }
  return {};
}

std::optional<support::SecretString> keep_long_token(std::optional<support::SecretString> key) {
  if (!key || key->size() < kLongTokenMinBytes || key->reveal().starts_with(kDeviceTokenPrefix)) {
    return std::nullopt;
  }
  return key;
}

std::string device_link_name(std::optional<std::string_view> computer_name) {
  std::string cleaned;
  if (computer_name) {
    auto scalars = support::unicode::decode_utf8(*computer_name);
    if (scalars) {
      std::size_t kept = 0;
      for (char32_t c : *scalars) {
        if (kept == kNameMaxCharacters) {
          break;
        }
        if (support::unicode::is_letter(c) || support::unicode::is_digit(c) || c == U' ' || c == U'-' ||
            c == U'.' || c == U'_') {
          cleaned += support::unicode::encode_utf8(c);
          ++kept;
        }
      }
    }
  }
  auto first = cleaned.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "VelkorBot";
  }
  cleaned = cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);
  return "VelkorBot · " + cleaned;
}

std::expected<support::url::Url, std::string> device_link_url(const support::url::Url& address,
                                                              std::string_view verification_uri,
                                                              std::string_view user_code) {
  if (!is_user_code(user_code)) {
    return fail(kLinkAddressInvalid);
  }
  auto page = support::url::parse("/link?code=" + std::string(user_code), address);
  if (!page) {
    return fail(kLinkAddressInvalid);
  }
  auto offered = support::url::parse(verification_uri);
  if (!offered || offered->href() != page->href()) {
    return fail(kLinkAddressInvalid);
  }
  return std::move(*page);
}

std::optional<DeviceLinkStarted> parse_device_link_started(std::string_view body) {
  auto object = parse_reply_object(body);
  if (!object) {
    return std::nullopt;
  }
  auto device_code = text_member(*object, "device_code");
  auto user_code = text_member(*object, "user_code");
  auto verification_uri = text_member(*object, "verification_uri");
  auto expires_in = count_member(*object, "expires_in");
  auto interval = count_member(*object, "interval");
  if (!device_code || !user_code || !verification_uri || !expires_in || !interval) {
    return std::nullopt;
  }
  return DeviceLinkStarted{std::move(*device_code), std::move(*user_code), std::move(*verification_uri),
                           *expires_in, *interval};
}

std::optional<DeviceLinkToken> parse_device_link_token(std::string_view body) {
  auto object = parse_reply_object(body);
  if (!object) {
    return std::nullopt;
  }
  auto status = text_member(*object, "status");
  if (!status) {
    return std::nullopt;
  }
  DeviceLinkToken token{std::move(*status), std::nullopt};
  auto found = object->find("access_token");
  if (found != object->end() && !found->is_null()) {
    if (!found->is_string()) {
      return std::nullopt;
    }
    token.access_token.emplace(std::move(found->get_ref<std::string&>()));
  }
  return token;
}

std::chrono::seconds device_link_lifetime(std::uint64_t expires_in) {
  return std::chrono::seconds(std::min<std::uint64_t>(expires_in, 600));
}

std::chrono::seconds device_link_pause(std::uint64_t interval) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(interval, 2, 10));
}

std::optional<std::string> computer_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::nullopt;
  }
  return std::string(name);
}

std::expected<void, std::string> link_device(const DeviceLinkContext& context, std::string_view address_text,
                                             std::stop_token stop) {
  auto address = normalize_console_address(address_text);
  if (!address) {
    return std::unexpected(address.error());
  }
  const std::uint64_t generation = g_device_link_generation.fetch_add(1) + 1;

  CompanyClientOptions options;
  options.https_only = address->scheme() == support::url::Scheme::https;
  options.total_timeout = kDeviceLinkTimeout;
  options.trust_anchors = context.trust_anchors;
  auto client = build_company_client(std::move(options));
  if (!client) {
    return std::unexpected(client.error());
  }

  auto saved = run_blocking(
      context.runtime,
      [store = context.credentials, url = *address] { return read_company_access(*store, url); }, stop);
  if (!saved) {
    return fail(kSavedAccessTaskFailed);
  }
  std::optional<support::SecretString> previous_access;
  if (*saved) {
    previous_access = keep_long_token(std::move(**saved));
  }

  std::optional<std::string> computer =
      context.computer_name ? context.computer_name() : computer_host_name();
  std::string name = device_link_name(computer ? std::optional<std::string_view>(*computer) : std::nullopt);

  auto start_address = company_api_address(*address, "/hosted/auth/device/start");
  if (!start_address) {
    return std::unexpected(start_address.error());
  }
  support::json::Value start_body = {{"name", name}, {"platform", services::kPlatformName}};
  auto started_reply =
      post_company_json(**client, *start_address, support::json::write_compact(start_body), stop);
  if (!started_reply.status) {
    return fail(kCompanyUnreachable);
  }
  if (!is_success(*started_reply.status)) {
    return fail(kLinkRefused);
  }
  if (started_reply.failure != ExchangeFailure::none) {
    return fail(kReplyInvalid);
  }
  auto started = parse_device_link_started(body_text(started_reply.bytes));
  if (!started) {
    return fail(kReplyInvalid);
  }
  if (auto current = check_link_generation(generation); !current) {
    return current;
  }

  auto link_page = device_link_url(*address, started->verification_uri, started->user_code);
  if (!link_page) {
    return std::unexpected(link_page.error());
  }
  auto opened = context.open_browser ? context.open_browser(link_page->href())
                                     : open_in_default_browser(link_page->href());
  if (!opened) {
    return opened;
  }

  support::runtime::Clock& clock = *context.clock;
  const auto deadline = clock.now_monotonic() + device_link_lifetime(started->expires_in);
  const auto pause = device_link_pause(started->interval);
  auto token_address = company_api_address(*address, "/hosted/auth/device/token");
  if (!token_address) {
    return std::unexpected(token_address.error());
  }
  // The device code is the company's text and is escaped; the previous key's alphabet needs no escaping.
  std::string device_code_json = support::json::write_compact(support::json::Value(started->device_code));

  while (true) {
    if (clock.now_monotonic() >= deadline) {
      return fail(kLinkTimedOut);
    }
    // A pause is not cut short by a cancellation; only the app's end (the link's stop, or the runtime
    // shutting down) ends it early. It holds no thread of a pool.
    {
      std::stop_source pause_end;
      std::stop_callback on_stop(stop, [&pause_end] { pause_end.request_stop(); });
      std::stop_callback on_runtime_end(context.runtime ? context.runtime->stop_token() : std::stop_token{},
                                        [&pause_end] { pause_end.request_stop(); });
      (void)clock.sleep_for(pause_end.get_token(), pause);
    }
    if (stop.stop_requested()) {
      return fail(kLinkCancelled);
    }
    if (auto current = check_link_generation(generation); !current) {
      return current;
    }

    std::string body = "{\"device_code\":" + device_code_json;
    if (previous_access) {
      body += ",\"previous_access\":\"";
      body.append(previous_access->reveal());
      body += '"';
    }
    body += '}';
    auto reply = post_company_json(**client, *token_address, std::move(body), stop);
    if (!reply.status || *reply.status == 429) {
      continue;
    }
    if (!is_success(*reply.status)) {
      return fail(kLinkExpired);
    }
    if (reply.failure != ExchangeFailure::none) {
      return fail(kReplyInvalid);
    }
    auto token = parse_device_link_token(body_text(reply.bytes));
    ::explicit_bzero(reply.bytes.data(), reply.bytes.size());
    if (!token) {
      return fail(kReplyInvalid);
    }
    if (token->status != "linked") {
      continue;
    }
    if (!token->access_token || !token->access_token->reveal().starts_with(kDeviceTokenPrefix)) {
      return fail(kReplyInvalid);
    }
    if (auto checked = check_access_key(token->access_token->reveal()); !checked) {
      return checked;
    }
    if (auto current = check_link_generation(generation); !current) {
      return current;
    }
    auto saved_token = run_blocking(
        context.runtime,
        [store = context.credentials, url = *address, key = std::move(*token->access_token)]() mutable {
          return write_company_access(*store, url, key);
        },
        stop);
    if (!saved_token) {
      return fail(kAccessSaveTaskFailed);
    }
    return std::move(*saved_token);
  }
}

}  // namespace velkor_tarvo::connection
