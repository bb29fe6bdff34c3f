#include <unistd.h>

#include "bridge_context.hpp"
#include "connection/company_access.hpp"
#include "desktop/texts.hpp"
#include "ovro_driver_sdk/driver_helper.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::desktop {

// Defined beside their Parts.
bool handle_desktop_navigation(const std::shared_ptr<BridgeContext>& context, std::string_view target,
                               std::string_view console, std::string_view token);
std::optional<std::string> load_install_id(const BridgeContext& context);
bool is_install_id(std::string_view text);
Answer<void> grant_desktop_consent(const std::shared_ptr<BridgeContext>& context,
                                   const ConsentRequest& request, std::stop_token stop);

namespace {

std::expected<std::filesystem::path, std::string> executable_folder() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(error.message());
  }
  return path.parent_path();
}

// The last eight bytes, big-endian, of a fresh version-4 UUID.
std::uint64_t uuid_jitter() {
  const std::string simple = support::uuid::v4_simple();
  return std::stoull(simple.substr(16), nullptr, 16);
}

DesktopOptions completed(DesktopOptions options) {
  if (!options.resource_folder) {
    options.resource_folder = executable_folder;
  }
  if (!options.data_folder) {
    options.data_folder = connection::app_data_folder;
  }
  if (!options.random) {
    options.random = uuid_jitter;
  }
  if (!options.probe) {
    options.probe = probe_desktop_capabilities;
  }
  if (!options.transport) {
    auto* clock = options.clock;
    options.transport = [clock, room = options.timeout_room](
                            const NativeHttp& http, std::string_view endpoint, const Json& body,
                            const support::SecretString* bearer, std::size_t cap, std::stop_token stop) {
      return post_relay(http, endpoint, body, bearer, cap, std::move(stop), *clock, room);
    };
  }
  return options;
}

support::runtime::Clock& clock_of(DesktopOptions& options) {
  if (options.clock == nullptr) {
    options.clock = &support::runtime::SystemClock::instance();
  }
  return *options.clock;
}

// The status record with its members in the order the consent page was promised; the shared value
// type would sort them.
JsonText desktop_status_json(const std::string& company, const DesktopCapabilities& capabilities,
                             bool active) {
  support::json::OrderedValue value;
  value["company"] = company;
  value["platform"] = services::kPlatformName;
  value["supported"] = capabilities.supported;
  value["accessibility"] = capabilities.accessibility;
  value["screen_capture"] = capabilities.screen_capture;
  value["active"] = active;
  return JsonText{support::json::write_compact(value)};
}

bool all_capabilities(const DesktopCapabilities& capabilities) {
  return capabilities.supported && capabilities.accessibility && capabilities.screen_capture;
}

bool presentation_current(const BridgeContext& context, std::uint64_t presentation) {
  return context.surface().open.load() && context.surface().generation.load() == presentation;
}

}  // namespace

BridgeContext::BridgeContext(DesktopOptions given)
    : options(std::move(given)),
      clock(clock_of(options)),
      stops(std::make_shared<support::runtime::Runtime>(
          support::runtime::RuntimeOptions{.max_workers = 64,
                                           .max_blocking = 64,
                                           .worker_name = "velkor-stop",
                                           .blocking_name = "velkor-stopio"})),
      courier(*this) {
  options = completed(std::move(options));
  if (options.runtime) {
    stops_end_with_runtime.emplace(options.runtime->stop_token(), std::function<void()>([this] {
                                     stops->shutdown();
                                     courier.end();
                                   }));
  }
}

std::shared_ptr<platform::Window> BridgeContext::window(std::string_view label) const {
  return options.windows ? options.windows(label) : nullptr;
}

DesktopBridge::DesktopBridge(DesktopOptions options)
    : context_(std::make_shared<BridgeContext>(std::move(options))) {
  context_->courier.load_record();
}

DesktopBridge::~DesktopBridge() = default;

std::optional<local_state::LocalSnapshot> DesktopBridge::local_state_snapshot() {
  return lock_and_stop_desktop_session(context_);
}

bool DesktopBridge::is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                                           std::string_view address) const {
  return is_trusted_surface_address(webview_label, window_label, address);
}

Answer<void> DesktopBridge::verify_surface_caller(const CallingWebview& caller, std::uint64_t presentation) {
  // Stops that found no thread are sent as soon as one can start.
  context_->courier.resume();
  std::string address;
  if (caller.webview) {
    address = caller.webview->url();
  } else {
    address = caller.caller.url;
  }
  if (address.empty()) {
    return services::sentence(kUnverified);
  }
  if (is_trusted_surface_url(caller.caller.webview_label, caller.caller.window_label, address) &&
      presentation_current(*context_, presentation)) {
    return {};
  }
  return services::sentence(kOpenInsideNotch);
}

namespace {

Answer<void> reconcile_desktop_surface(const std::shared_ptr<BridgeContext>& context,
                                       std::uint64_t presentation, bool keep_bridge) {
  local_state::LocalSnapshot outcome;
  SessionStops owed;
  bool kept = false;
  {
    auto record = context->local().record.lock();
    if (!record) {
      return services::sentence(kStateUnreadable);
    }
    if (!presentation_current(*context, presentation)) {
      return services::sentence(kAuthorizationCancelled);
    }
    kept = keep_bridge && (*record)->bridge;
    if (kept) {
      outcome.close = begin_surface_close(*context);
      outcome.state = desktop_state_snapshot(**record, true);
      desktop::emit_desktop_state(*context, outcome.state);
    } else {
      outcome = stop_desktop_session(context, **record, owed);
    }
  }
  if (kept) {
    apply_native_visibility(*context, outcome.close);
  } else {
    show_stopped_session(context, outcome, std::move(owed));
  }
  return {};
}

}  // namespace

Answer<void> DesktopBridge::desktop_return(const CallingWebview& caller, std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return verified;
  }
  return reconcile_desktop_surface(context_, presentation, true);
}

Answer<void> DesktopBridge::desktop_stop(const CallingWebview& caller, std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return verified;
  }
  return reconcile_desktop_surface(context_, presentation, false);
}

Answer<JsonText> DesktopBridge::desktop_permissions(const CallingWebview& caller, std::uint64_t presentation,
                                                    bool approved) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return services::sentence(verified.error());
  }
  std::string company;
  {
    auto record = context_->local().record.lock();
    if (!record) {
      return services::sentence(kStateUnreadable);
    }
    if (!presentation_current(*context_, presentation)) {
      return services::sentence(kAuthorizationCancelled);
    }
    if (!approved) {
      return services::sentence(kConfirmFirst);
    }
    if (!(*record)->pairing) {
      return services::sentence(kPairFirst);
    }
    company = (*record)->pairing->pair.company_id;
    (*record)->reviewed = true;
  }
  return desktop_status_json(company, context_->options.probe(), false);
}

Answer<JsonText> DesktopBridge::desktop_permission_status(const CallingWebview& caller,
                                                          std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return services::sentence(verified.error());
  }
  std::string company;
  bool active = false;
  {
    auto record = context_->local().record.lock();
    if (!record) {
      return services::sentence(kStateUnreadable);
    }
    if (!presentation_current(*context_, presentation)) {
      return services::sentence(kAuthorizationCancelled);
    }
    if (!(*record)->pairing) {
      return services::sentence(kPairFirst);
    }
    company = (*record)->pairing->pair.company_id;
    active = (*record)->bridge != nullptr;
  }
  return desktop_status_json(company, context_->options.probe(), active);
}

Answer<void> DesktopBridge::desktop_consent(const CallingWebview& caller, ConsentRequest request,
                                            std::stop_token stop) {
  if (auto verified = verify_surface_caller(caller, request.presentation); !verified) {
    return verified;
  }
  return grant_desktop_consent(context_, request, std::move(stop));
}

Answer<JsonText> DesktopBridge::desktop_pair_pending(const CallingWebview& caller, std::uint64_t presentation,
                                                     std::stop_token stop) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return services::sentence(verified.error());
  }
  const auto& context = context_;
  std::uint64_t generation = 0;
  PairingRequest request;
  {
    auto record = context->local().record.lock();
    if (!record) {
      return services::sentence(kStateUnreadable);
    }
    if (!presentation_current(*context, presentation)) {
      return services::sentence(kAuthorizationCancelled);
    }
    generation = (*record)->generation;
    if (!(*record)->pairing_request) {
      return services::sentence(kNoPendingRequest);
    }
    request = std::move(*std::exchange((*record)->pairing_request, std::nullopt));
  }
  auto fail = [&](std::string_view message) -> Answer<JsonText> {
    abandon_pending_authorization(*context, generation);
    return services::sentence(message);
  };
  auto generation_current = [&]() -> std::optional<std::string_view> {
    auto record = context->local().record.lock();
    if (!record) {
      return kNotPrepared;
    }
    if ((*record)->generation != generation) {
      return kAuthorizationCancelled;
    }
    return std::nullopt;
  };

  auto resources = context->options.resource_folder();
  if (!resources) {
    return fail(kComponentMissing);
  }
  auto check = context->options.runtime->spawn_blocking(
      [folder = *resources] { return ovro_driver_sdk::locate_verified_driver_helper(folder).has_value(); });
  // Once the command is stopped (the app is ending) its wait ends, even for a check still queued.
  auto checked = check.get(stop);
  if (!checked && stop.stop_requested()) {
    return fail(kAuthorizationCancelled);
  }
  if (!checked) {
    return fail(kComponentUnchecked);
  }
  if (!*checked) {
    return fail(kComponentRefused);
  }
  if (auto refused = generation_current()) {
    return fail(*refused);
  }
  auto http = native_http_client(request.origin, context->options.client_options);
  if (!http) {
    return fail(kCompanyAddressInvalid);
  }
  auto install_id = load_install_id(*context);
  auto company_origin = parse_company_address(request.origin);
  if (!company_origin || request.pairing_code.size() < 32 || request.pairing_code.size() > 128) {
    return fail(kExpired);
  }
  Json body{{"pairing_code", request.pairing_code}};
  const bool with_install_id = install_id && is_install_id(*install_id);
  if (with_install_id) {
    body["install_id"] = *install_id;
  }
  // A stop that lands from here on may have been acted on after the company wrote its answer.
  const auto asked = context->courier.landings();
  auto reply = context->post(*http, "pair", body, nullptr, kSmallReplyCap, stop);
  if (!reply && with_install_id && !stop.stop_requested()) {
    reply = context->post(*http, "pair", Json{{"pairing_code", request.pairing_code}}, nullptr,
                          kSmallReplyCap, stop);
  }
  if (!reply && stop.stop_requested()) {
    return fail(kAuthorizationCancelled);
  }
  if (!reply) {
    return fail(kExpired);
  }
  auto pair = deserialize_pair(reply->value);
  if (!pair || check_pair_reply(*pair, *company_origin)) {
    return fail(kExpired);
  }
  auto standing = std::exchange(pair->standing, std::nullopt);
  if (standing && (!standing->standing || consent_mismatch(*standing, *pair, standing->session))) {
    return fail(kExpired);
  }
  if (pair->company_id != request.company || pair->worker_id != request.worker) {
    return fail(kOtherIdentity);
  }
  // A pairing supersedes no stop by itself. A standing consent, of whichever conversation, does, unless
  // it is one the person stopped: the bridge never runs under that one, and its stop is still sent.
  std::uint64_t renewal = 0;
  if (standing) {
    if (auto accepted = context->courier.accept_standing(http->origin, *standing, asked)) {
      renewal = *accepted;
    } else {
      standing.reset();
    }
  }
  auto pairing = std::make_shared<DesktopPairing>();
  pairing->http = std::move(*http);
  pairing->token = support::SecretString(std::move(pair->device_token));
  pair->device_token.clear();
  pairing->pair = std::move(*pair);
  pairing->standing = standing;
  const std::string company = pairing->pair.company_id;
  // The stops of this company that wait for a pairing (the person's, from before a restart) go out now.
  context->courier.adopt(pairing);
  {
    auto record = context->local().record.lock();
    if (!record) {
      return fail(kNotPrepared);
    }
    if ((*record)->generation != generation) {
      return fail(kAuthorizationCancelled);
    }
    (*record)->pairing = pairing;
    (*record)->session = request.session;
    // The notch page sees the request's identity, still awaiting a consent.
    desktop::emit_desktop_state(*context, desktop_state_snapshot(**record, (*record)->bridge != nullptr));
  }
  // Made now, while threads can be had: the pairing's stop must be sent even when none can later.
  (void)context->courier.keep_ready();
  const auto capabilities = context->options.probe();
  bool active = false;
  if (all_capabilities(capabilities)) {
    bool start = false;
    {
      auto record = context->local().record.lock();
      if (record && pairing->standing && (*record)->generation == generation && !(*record)->bridge &&
          !(*record)->in_flight) {
        (*record)->reviewed = true;
        (*record)->in_flight = true;
        start = true;
      }
    }
    if (start) {
      active = !start_desktop_pump(context, generation, pairing, *pairing->standing, false, renewal);
      if (auto record = context->local().record.lock(); record && (*record)->generation == generation) {
        (*record)->in_flight = false;
      }
    }
  }
  return desktop_status_json(company, capabilities, active);
}

bool DesktopBridge::handle_desktop_navigation(std::string_view address, std::string_view origin,
                                              std::string_view nonce) {
  context_->courier.resume();
  return desktop::handle_desktop_navigation(context_, address, origin, nonce);
}

Answer<void> DesktopBridge::present_consent_surface() {
  return open_consent_surface(context_);
}

void DesktopBridge::place_consent_surface() {
  focus_consent_surface(*context_);
}

void DesktopBridge::apply_native_visibility(const local_state::LocalSnapshot& snapshot) {
  // The snapshot of a stopped session: what it stopped is recorded before the page is told.
  (void)record_decided_stops(context_);
  desktop::apply_native_visibility(*context_, snapshot.close);
}

void DesktopBridge::refresh_desktop_surface() {
  reset_desktop_session(context_);
}

void DesktopBridge::close_for_exit() {
  desktop::close_for_exit(*context_);
}

void DesktopBridge::end_for_exit() {
  std::shared_ptr<BridgeRuntime> bridge;
  if (auto record = context_->local().record.lock()) {
    bridge = (*record)->bridge;
  }
  // Only told to stop: nothing more is asked of the company or the driver on the way out (the driver
  // ends with the app's process), so a quit with no post under way ends at once. What was asked before
  // (a result, a stop) still reaches the company.
  stop_posting(*context_);
  if (bridge) {
    request_desktop_stop(*bridge);
  }
  wait_for_posts(*context_);
  // The stops the company did not answer are sent again at the next launch.
  (void)context_->courier.record(exit_bound());
}

std::chrono::milliseconds DesktopBridge::exit_bound() const {
  return *relay_timeout("stop", context_->options.timeout_room);
}

void DesktopBridge::emit_desktop_state(const DesktopStateSnapshot& snapshot) {
  desktop::emit_desktop_state(*context_, snapshot);
}

void DesktopBridge::consent_surface_created(std::uint64_t presentation,
                                            std::shared_ptr<platform::Webview> created) {
  desktop::consent_surface_created(context_, presentation, std::move(created));
}

}  // namespace velkor_tarvo::desktop
