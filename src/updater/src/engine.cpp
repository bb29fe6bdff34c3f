#include "updater/engine.hpp"

#include <array>
#include <utility>
#include <variant>

#include "support/log.hpp"

namespace velkor_tarvo::updater {
namespace {

constexpr std::array<std::pair<UpdateControl, std::string_view>, 6> kControls = {{
    {UpdateControl::check, "check"},
    {UpdateControl::download, "download"},
    {UpdateControl::install, "install"},
    {UpdateControl::idle, "idle"},
    {UpdateControl::busy, "busy"},
    {UpdateControl::signed_out, "signed-out"},
}};

// A report taken later than `now` counts as 0 s old; exactly 10 s is still fresh.
bool is_fresh(const std::optional<ActivityReport>& activity, Instant now) {
  return activity && (activity->at >= now || now - activity->at <= kActivityFreshness);
}

bool is_one_of(Phase phase, std::initializer_list<Phase> phases) {
  return std::ranges::find(phases, phase) != phases.end();
}

// The general rule: "busy" and "activity_unknown" block, everything else is an error.
void record_failure(RuntimeRecord& r, UpdateError code) {
  r.status.phase =
      code == UpdateError::busy || code == UpdateError::activity_unknown ? Phase::blocked : Phase::error;
  r.status.code = code;
  r.status.percent.reset();
}

bool try_begin_update_check(RuntimeRecord& r, Instant now, bool requested) {
  if (is_one_of(r.status.phase, {Phase::ready, Phase::disabled, Phase::checking, Phase::installing,
                                 Phase::unsupported, Phase::downloading})) {
    return false;
  }
  if (!is_fresh(r.activity, now)) {
    return false;
  }
  if (!requested &&
      (now < r.next_check_at || !is_one_of(r.status.phase, {Phase::idle, Phase::up_to_date, Phase::error}))) {
    return false;
  }
  r.saved_phase = r.status.phase;
  r.saved_code = r.status.code;
  r.automatic = !requested;
  r.status.phase = Phase::checking;
  r.status.code.reset();
  r.status.percent.reset();
  r.next_check_at = now + kCheckInterval + std::chrono::seconds(r.schedule_offset);
  ++r.check_serial;
  return true;
}

}  // namespace

std::optional<UpdateControl> parse_update_control_url(const support::url::Url& console,
                                                      const support::url::Url& navigated,
                                                      std::string_view token) {
  if (!is_lower_hex(token, 32) || !console.same_origin(navigated) || navigated.has_credentials() ||
      navigated.has_query() || navigated.has_fragment()) {
    return std::nullopt;
  }
  for (const auto& [action, name] : kControls) {
    auto resolved = support::url::parse(
        "__velkor-window__/update/" + std::string(token) + "/" + std::string(name), console);
    if (resolved && resolved->pathname() == navigated.pathname()) {
      return action;
    }
  }
  return std::nullopt;
}

struct UpdaterEngine::CheckOutcome {
  struct UpToDate {};
  struct Available {
    UpdateRecord record;
    ExpectedPackage expected;
  };
  std::variant<UpdateError, UpToDate, Available> value;
};

struct UpdaterEngine::DownloadJob {
  UpdateRecord record;
  ExpectedPackage expected;
  std::uint64_t release = 0;
  std::uint64_t download = 0;
};

struct UpdaterEngine::InstallJob {
  UpdateRecord record;
  Package package;
  ExpectedPackage expected;
  std::uint64_t release = 0;
};

UpdaterEngine::UpdaterEngine(UpdaterOptions options) : options_(std::move(options)) {}

template <class F>
bool UpdaterEngine::track(support::runtime::Task<F> task) {
  // A task that ended before any thread took it (none could be made, or the runtime is ending) did
  // none of its work: its caller records the failure in its place.
  if (task.ready()) {
    auto ended = task.get();
    return ended.has_value() || ended.error().kind != support::runtime::TaskErrorKind::cancelled;
  }
  std::lock_guard lock(tasks_mutex_);
  // Only tests wait for tasks; the ones that ended are dropped so the list stays short.
  std::erase_if(waits_, [](const TaskWait& wait) { return wait.ended(); });
  waits_.push_back(TaskWait{[task] { return task.ready(); }, [task]() mutable { (void)task.get(); }});
  return true;
}

void UpdaterEngine::wait_for_tasks() {
  while (true) {
    std::vector<TaskWait> waits;
    {
      std::lock_guard lock(tasks_mutex_);
      waits.swap(waits_);
    }
    if (waits.empty()) {
      return;
    }
    for (auto& wait : waits) {
      wait.wait();
    }
  }
}

void UpdaterEngine::set_update_token(std::string token) {
  if (auto record = options_.runtime->record.lock()) {
    (*record)->control_token = std::move(token);
    (*record)->activity.reset();
  }
}

void UpdaterEngine::clear_update_token() {
  if (auto record = options_.runtime->record.lock()) {
    (*record)->control_token.clear();
    (*record)->activity.reset();
  }
}

std::optional<UpdateControl> UpdaterEngine::parse_update_control_url(std::string_view console,
                                                                     std::string_view address,
                                                                     std::string_view nonce) const {
  auto base = support::url::parse(console);
  auto navigated = support::url::parse(address);
  if (!base || !navigated) {
    return std::nullopt;
  }
  return updater::parse_update_control_url(*base, *navigated, nonce);
}

void UpdaterEngine::handle_update_control(UpdateControl action, std::string_view nonce) {
  {
    auto record = options_.runtime->record.lock();
    if (!record || (*record)->control_token.empty() || (*record)->control_token != nonce) {
      return;
    }
  }
  switch (action) {
    case UpdateControl::check:
      start_update_check(true);
      return;
    case UpdateControl::download:
      start_update_download();
      return;
    case UpdateControl::install:
      start_update_install();
      return;
    case UpdateControl::idle:
    case UpdateControl::busy:
    case UpdateControl::signed_out:
      report_activity(action);
      return;
  }
}

void UpdaterEngine::report_activity(UpdateControl action) {
  bool publish = false;
  {
    auto record = options_.runtime->record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    if (action == UpdateControl::signed_out) {
      r.activity.reset();
    } else {
      r.activity = ActivityReport{options_.clock->now_monotonic(), action == UpdateControl::busy};
    }
    if (r.status.phase == Phase::blocked && action == UpdateControl::idle) {
      r.status.code.reset();
      if (r.package) {
        r.status.phase = Phase::ready;
        r.status.percent = 100;
      } else {
        r.status.phase = r.pending_update ? Phase::available : Phase::idle;
        r.status.percent.reset();
      }
      publish = true;
    }
  }
  if (publish) {
    publish_update_state();
  }
  if (action != UpdateControl::signed_out) {
    start_update_check(false);
  }
}

void UpdaterEngine::publish_update_state() {
  std::optional<UpdateStatus> status;
  if (auto record = options_.runtime->record.lock()) {
    status = (*record)->status;
  }
  if (!status || !options_.notch_page) {
    return;
  }
  auto page = options_.notch_page();
  if (!page) {
    return;
  }
  (void)page->evaluate_script("Object.defineProperty(window,'__VELKOR_UPDATE_STATE',{value:Object.freeze(" +
                              status_json(*status) +
                              "),writable:false,configurable:true});window.dispatchEvent(new "
                              "Event('velkor-native-update')); ");
}

void UpdaterEngine::start_update_check(bool requested) {
  std::uint64_t check = 0;
  {
    auto record = options_.runtime->record.lock();
    if (!record || !try_begin_update_check(**record, options_.clock->now_monotonic(), requested)) {
      return;
    }
    check = (*record)->check_serial;
  }
  publish_update_state();
  if (!track(options_.tasks->spawn([self = shared_from_this(), check](std::stop_token stop) {
        self->run_update_check(check, stop);
      }))) {
    // The check never reached the network: it ends as one whose service could not be reached.
    record_check(check, CheckOutcome{UpdateError::network});
  }
}

UpdaterEngine::CheckOutcome UpdaterEngine::check_for_update(const std::string& current_version,
                                                            std::stop_token stop) {
  if (options_.service) {
    if (auto* service = options_.service()) {
      service->set_client_configuration([](platform::UpdaterClientBuilder builder) {
        builder.follow_redirects = false;
        return builder;
      });
    }
  }
  auto endpoint = support::url::parse(release_manifest_address(options_.manifest_host));
  if (!endpoint || endpoint->scheme() != support::url::Scheme::https) {
    return {UpdateError::invalid_release};
  }
  if (!is_update_key_valid(options_.public_key) || !options_.transport) {
    return {UpdateError::trust_unconfigured};
  }
  int status = 0;
  std::string body;
  const auto outcome = options_.transport->get(
      *endpoint, GetSettings{kManifestTimeout, kManifestTimeout},
      [&](const ResponseHead& head) {
        status = head.status;
        return (head.status == 200 || head.status == 204) &&
               (!head.content_length || *head.content_length <= kManifestBodyLimit);
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (body.size() + chunk.size() > kManifestBodyLimit) {
          return false;
        }
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      },
      stop);
  if (outcome != GetOutcome::complete) {
    return {UpdateError::network};
  }
  if (status == 204) {
    return {CheckOutcome::UpToDate{}};
  }
  // Every later rule reads this one parse, the one whose signature is checked.
  auto read = read_update_manifest(body, options_.target, current_version);
  if (!read) {
    return {read.error()};
  }
  auto& record = *read;
  if (auto verified = verify_manifest_signature(record.raw_manifest, options_.public_key); !verified) {
    return {verified.error()};
  }
  auto expected = validate_release_manifest(record.raw_manifest, options_.target, record.version,
                                            record.download_url, record.signature, options_.manifest_host);
  if (!expected) {
    return {expected.error()};
  }
  if (!is_newer_version(record.current_version, record.version)) {
    return {CheckOutcome::UpToDate{}};
  }
  return {CheckOutcome::Available{std::move(record), *expected}};
}

void UpdaterEngine::run_update_check(std::uint64_t check, std::stop_token stop) {
  std::string current_version;
  if (auto record = options_.runtime->record.lock()) {
    current_version = (*record)->status.current_version;
  } else {
    return;
  }
  record_check(check, check_for_update(current_version, stop));
}

void UpdaterEngine::record_check(std::uint64_t check, CheckOutcome outcome) {
  {
    auto record = options_.runtime->record.lock();
    // A check that a later one overtook records nothing: its answer is no longer the current one.
    if (!record || (*record)->check_serial != check) {
      return;
    }
    auto& r = **record;
    if (auto* available = std::get_if<CheckOutcome::Available>(&outcome.value)) {
      r.status.version = available->record.version;
      r.status.notes = available->record.notes;
      r.status.phase = Phase::available;
      r.status.code.reset();
      r.status.percent.reset();
      r.pending_update = std::move(available->record);
      r.expected_package = available->expected;
      r.package.reset();
      ++r.release_serial;
    } else if (std::holds_alternative<CheckOutcome::UpToDate>(outcome.value)) {
      r.status.phase = Phase::up_to_date;
      r.status.version.reset();
      r.status.notes.reset();
      if (r.pending_update) {
        r.pending_update.reset();
        ++r.release_serial;
      }
    } else {
      const auto code = std::get<UpdateError>(outcome.value);
      if (code == UpdateError::network && r.automatic) {
        r.status.phase = r.saved_phase;
        r.status.code = r.saved_code;
        r.next_check_at = options_.clock->now_monotonic() + kNetworkRetry;
      } else {
        record_failure(r, code);
      }
    }
  }
  publish_update_state();
}

void UpdaterEngine::start_update_download() {
  std::optional<DownloadJob> job;
  {
    auto record = options_.runtime->record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    if (is_final(r.status.phase) ||
        is_one_of(r.status.phase, {Phase::checking, Phase::ready, Phase::installing, Phase::downloading})) {
      return;
    }
    if (!is_fresh(r.activity, options_.clock->now_monotonic())) {
      record_failure(r, UpdateError::activity_unknown);
    } else if (r.pending_update && r.expected_package && !r.download_in_flight) {
      r.status.phase = Phase::downloading;
      r.status.percent = 0;
      r.status.code.reset();
      r.download_in_flight = true;
      job = DownloadJob{*r.pending_update, *r.expected_package, r.release_serial, ++r.download_serial};
    }
  }
  publish_update_state();
  if (job && !track(options_.tasks->spawn([self = shared_from_this(), job = *job](std::stop_token stop) {
        self->run_update_download(job, stop);
      }))) {
    // No thread took the download: it ends as one that could not connect.
    record_download(*job, UpdateError::network, {});
  }
}

void UpdaterEngine::run_update_download(const DownloadJob& job, std::stop_token stop) {
  const auto length = job.expected.length;
  std::vector<std::uint8_t> bytes;
  std::optional<UpdateError> failure;
  int last_percent = 0;
  auto is_current = [&job](const RuntimeRecord& r) {
    return r.release_serial == job.release && r.download_serial == job.download;
  };
  const auto outcome = options_.transport->get(
      job.record.download_url, GetSettings{kDownloadConnectTimeout, kDownloadTimeout},
      [&](const ResponseHead& head) {
        if (head.status != 200 || head.content_length != length) {
          failure = UpdateError::invalid_release;
          return false;
        }
        bytes.reserve(length);
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (bytes.size() + chunk.size() > length) {
          failure = UpdateError::invalid_release;
          return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        const int percent = static_cast<int>(bytes.size() * 100 / length);
        if (percent != last_percent) {
          last_percent = percent;
          bool changed = false;
          if (auto record = options_.runtime->record.lock()) {
            // Progress belongs to this download only while the page still shows it running.
            if ((*record)->status.phase == Phase::downloading && is_current(**record)) {
              (*record)->status.percent = percent;
              changed = true;
            }
          }
          if (changed) {
            publish_update_state();
          }
        }
        return true;
      },
      stop);
  if (!failure) {
    if (outcome == GetOutcome::complete) {
      if (auto verified =
              verify_update_package(bytes, job.expected, job.record.signature, options_.public_key);
          !verified) {
        failure = verified.error();
      }
    } else {
      // A body that ends short of its announced length is a package of the wrong size.
      failure = outcome == GetOutcome::short_body ? UpdateError::invalid_release : UpdateError::network;
    }
  }
  record_download(job, failure, std::move(bytes));
}

void UpdaterEngine::record_download(const DownloadJob& job, std::optional<UpdateError> failure,
                                    std::vector<std::uint8_t> bytes) {
  const auto is_current = [&job](const RuntimeRecord& r) {
    return r.release_serial == job.release && r.download_serial == job.download;
  };
  {
    auto record = options_.runtime->record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    if (r.download_serial == job.download) {
      r.download_in_flight = false;
    }
    // A download for a release that is no longer pending, or overtaken by a later one, records nothing.
    if (!is_current(r)) {
      return;
    }
    if (!failure) {
      r.package = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
      r.status.phase = Phase::ready;
      r.status.percent = 100;
      // A busy install request may have blocked the download meanwhile; "ready" carries no code.
      r.status.code.reset();
    } else {
      r.package.reset();
      record_failure(r, *failure);
    }
  }
  publish_update_state();
}

void UpdaterEngine::start_update_install() {
  std::optional<InstallJob> job;
  {
    auto record = options_.runtime->record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    if (is_final(r.status.phase)) {
      return;
    }
    if (!is_fresh(r.activity, options_.clock->now_monotonic())) {
      record_failure(r, UpdateError::activity_unknown);
    } else if (r.activity->busy) {
      record_failure(r, UpdateError::busy);
    } else if ((r.status.phase == Phase::ready || r.status.phase == Phase::blocked) && r.package &&
               r.pending_update && r.expected_package) {
      job = InstallJob{*r.pending_update, std::exchange(r.package, nullptr), *r.expected_package,
                       r.release_serial};
      r.status.phase = Phase::installing;
      r.status.code.reset();
    }
  }
  publish_update_state();
  if (!job) {
    return;
  }
  auto shared = std::make_shared<InstallJob>(std::move(*job));
  if (!track(options_.tasks->spawn_blocking(
          [self = shared_from_this(), shared] { self->install_update(std::move(*shared)); }))) {
    // The installer could not be started; the package goes back for another attempt.
    return_package(std::move(*shared), UpdateError::install_failed);
  }
}

void UpdaterEngine::install_update(InstallJob job) {
  std::optional<UpdateError> failure;
  if (auto verified =
          verify_update_package(*job.package, job.expected, job.record.signature, options_.public_key);
      !verified) {
    failure = verified.error();
  } else if (auto record = options_.runtime->record.lock()) {
    const auto& activity = (*record)->activity;
    if (!is_fresh(activity, options_.clock->now_monotonic())) {
      failure = UpdateError::activity_unknown;
    } else if (activity->busy) {
      failure = UpdateError::busy;
    }
  } else {
    return;
  }
  if (!failure) {
    auto installed = options_.installer
                         ? options_.installer->install(job.record, *job.package, job.expected)
                         : std::expected<void, std::string>(std::unexpected(std::string("no installer")));
    if (!installed) {
      support::log::get("velkor_tarvo::updater")
          ->warn("the update could not be installed: {}", installed.error());
      if (auto record = options_.runtime->record.lock()) {
        record_failure(**record, UpdateError::install_failed);
      }
    }
    publish_update_state();
    return;
  }
  return_package(std::move(job), *failure);
}

void UpdaterEngine::return_package(InstallJob job, UpdateError failure) {
  {
    auto record = options_.runtime->record.lock();
    if (!record) {
      return;
    }
    auto& r = **record;
    // The package goes back only to the release it was downloaded for.
    if (r.release_serial != job.release || r.expected_package != job.expected) {
      return;
    }
    r.package = std::move(job.package);
    record_failure(r, failure);
  }
  publish_update_state();
}

std::shared_ptr<UpdaterEngine> make_updater(std::shared_ptr<Runtime> runtime, std::string public_key,
                                            std::string manifest_host,
                                            std::shared_ptr<support::runtime::Runtime> tasks,
                                            std::function<std::shared_ptr<platform::Webview>()> notch_page,
                                            std::function<platform::UpdaterService*()> service,
                                            Relaunch relaunch) {
  UpdaterOptions options;
  options.runtime = std::move(runtime);
  options.public_key = std::move(public_key);
  options.manifest_host = std::move(manifest_host);
  options.transport = make_https_transport();
  if (auto appimage = running_appimage()) {
    options.installer =
        std::make_shared<AppImageInstaller>(*appimage, std::vector<std::string>{}, std::move(relaunch));
  }
  options.tasks = std::move(tasks);
  options.notch_page = std::move(notch_page);
  options.service = std::move(service);
  return std::make_shared<UpdaterEngine>(std::move(options));
}

}  // namespace velkor_tarvo::updater
