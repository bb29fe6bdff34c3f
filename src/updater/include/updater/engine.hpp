#pragma once

// The updater: checks on the page's activity reports and requests, downloads with progress,
// installs on a fresh idle report, and publishes its state into the workspace page.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/updater.hpp"
#include "platform/webview.hpp"
#include "support/runtime.hpp"
#include "updater/installer.hpp"
#include "updater/release.hpp"
#include "updater/service.hpp"
#include "updater/transport.hpp"

namespace velkor_tarvo::updater {

inline constexpr std::chrono::seconds kActivityFreshness{10};
inline constexpr std::chrono::seconds kCheckInterval{14'400};
inline constexpr std::chrono::seconds kNetworkRetry{1'800};
inline constexpr std::chrono::seconds kManifestTimeout{8};
inline constexpr std::chrono::seconds kDownloadConnectTimeout{8};
inline constexpr std::chrono::seconds kDownloadTimeout{180};
// The served manifest may be formatted freely, but its canonical form is at most 16 KiB.
inline constexpr std::size_t kManifestBodyLimit = 65'536;

struct UpdaterOptions {
  std::shared_ptr<Runtime> runtime;
  std::string public_key;
  std::string manifest_host;
  std::string target = std::string(kReleaseTarget);
  std::shared_ptr<UpdateTransport> transport;
  // None: this package kind cannot be updated.
  std::shared_ptr<PackageInstaller> installer;
  std::shared_ptr<support::runtime::Runtime> tasks;
  support::runtime::Clock* clock = &support::runtime::SystemClock::instance();
  // The workspace page's webview, when the notch window exists.
  std::function<std::shared_ptr<platform::Webview>()> notch_page;
  // The framework's updater service, when it runs.
  std::function<platform::UpdaterService*()> service;
};

class UpdaterEngine final : public Updater, public std::enable_shared_from_this<UpdaterEngine> {
 public:
  explicit UpdaterEngine(UpdaterOptions options);

  void set_update_token(std::string token) override;
  void clear_update_token() override;
  std::optional<UpdateControl> parse_update_control_url(std::string_view console, std::string_view address,
                                                        std::string_view nonce) const override;
  void handle_update_control(UpdateControl action, std::string_view nonce) override;
  void publish_update_state() override;

  void start_update_check(bool requested);
  void start_update_download();
  void start_update_install();

  // Waits until every check, download and install this updater started has ended. For tests.
  void wait_for_tasks();

 private:
  struct CheckOutcome;
  struct DownloadJob;
  struct InstallJob;

  CheckOutcome check_for_update(const std::string& current_version, std::stop_token stop);
  void run_update_check(std::uint64_t check, std::stop_token stop);
  void record_check(std::uint64_t check, CheckOutcome outcome);
  void run_update_download(const DownloadJob& job, std::stop_token stop);
  void record_download(const DownloadJob& job, std::optional<UpdateError> failure,
                       std::vector<std::uint8_t> bytes);
  void install_update(InstallJob job);
  void return_package(InstallJob job, UpdateError failure);
  void report_activity(UpdateControl action);
  // Whether a thread took the task (or it ended having run); the caller records the failure otherwise.
  template <class F>
  bool track(support::runtime::Task<F> task);

  UpdaterOptions options_;
  std::mutex tasks_mutex_;
  struct TaskWait {
    std::function<bool()> ended;
    std::function<void()> wait;
  };
  std::vector<TaskWait> waits_;
};

// The updater this build runs: HTTPS to the update host, the AppImage installer when running as one.
std::shared_ptr<UpdaterEngine> make_updater(std::shared_ptr<Runtime> runtime, std::string public_key,
                                            std::string manifest_host,
                                            std::shared_ptr<support::runtime::Runtime> tasks,
                                            std::function<std::shared_ptr<platform::Webview>()> notch_page,
                                            std::function<platform::UpdaterService*()> service,
                                            Relaunch relaunch);

}  // namespace velkor_tarvo::updater
