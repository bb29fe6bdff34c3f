#include "native/work_items.hpp"

#include <mutex>
#include <system_error>

#include "connection/access_store.hpp"
#include "connection/texts.hpp"
#include "native/texts.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::native {
namespace {

using services::sentence;

constexpr std::chrono::seconds kCloseBound{2};
constexpr std::chrono::milliseconds kClosePoll{16};

// Keyring calls one at a time, in the order their generation checks passed.
std::mutex& credential_lane() {
  static std::mutex lane;
  return lane;
}

}  // namespace

Answer<std::filesystem::path> check_picked_folder(const std::filesystem::path& picked) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(picked, error);
  if (error) {
    return sentence(kFolderUnavailable);
  }
  if (!std::filesystem::is_directory(canonical, error)) {
    return sentence(kChooseFolder);
  }
  // Touches the listing once, as a reader would; what it finds does not change the answer.
  std::filesystem::directory_iterator listing(canonical, error);
  (void)listing;
  return canonical;
}

Answer<void> await_previous_workspace_closed(const services::WindowLookup& windows,
                                             support::runtime::Clock& clock, std::stop_token stop) {
  const auto start = clock.now_monotonic();
  while (windows("notch") || windows("console")) {
    if (clock.now_monotonic() - start > kCloseBound) {
      return sentence(kPreviousSpaceNotClosed);
    }
    if (!clock.sleep_for(stop, kClosePoll)) {
      return sentence(kPreviousSpaceNotClosed);
    }
  }
  return {};
}

NoticeOutcome await_notice_outcome(support::runtime::Channel<NoticeOutcome>& reply,
                                   std::chrono::nanoseconds wait) {
  auto outcome = reply.recv_for(wait);
  if (!outcome) {
    return sentence(kNoticeNotConfirmed);
  }
  return std::move(*outcome);
}

void show_platform_notice(std::shared_ptr<NoticeSender> reply) {
  reply->offer(sentence(kNoticesUnavailable));
}

std::optional<Answer<void>> delete_access_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     connection::CompanyAccess& company,
                                                     std::string_view origin) {
  std::lock_guard lane(credential_lane());
  if (!connection.connection_is_current(generation)) {
    return std::nullopt;
  }
  return company.delete_company_access(origin);
}

std::optional<Answer<void>> forget_access_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     connection::PendingAccessSlot& slot,
                                                     connection::CompanyAccess& company,
                                                     std::string_view origin) {
  std::lock_guard lane(credential_lane());
  auto emptied = connection.if_current(generation, [&]() -> Answer<void> {
    if (auto done = connection::empty_pending_access(slot); !done) {
      return sentence(done.error());
    }
    return {};
  });
  if (!emptied || !*emptied) {
    return emptied;
  }
  return company.delete_company_access(origin);
}

std::optional<Answer<void>> remember_access_if_live(connection::ConnectionState& connection,
                                                    std::uint64_t generation,
                                                    connection::PendingAccessSlot& slot,
                                                    connection::CompanyAccess& company,
                                                    std::string_view origin) {
  std::lock_guard lane(credential_lane());
  auto taken = connection.if_live(generation, [&]() -> Answer<std::optional<support::SecretString>> {
    auto pending = connection::take_pending_access(slot);
    if (!pending) {
      return sentence(pending.error());
    }
    return std::move(*pending);
  });
  if (!taken) {
    return std::nullopt;
  }
  if (!*taken) {
    return Answer<void>(sentence(taken->error()));
  }
  if (!**taken) {
    return Answer<void>();
  }
  return company.write_company_access(origin, ***taken);
}

namespace {

using Effect = std::optional<Answer<void>> (*)(CredentialItem& item);

// What an item does when no thread takes it: a deletion the person asked for still happens, here; any
// other effect is reported as failed.
enum class Refused { run_here, report };

void run_credential_item(CredentialItem& item, Effect effect, std::string_view what) {
  auto outcome = effect(item);
  if (outcome && !*outcome) {
    support::log::get("velkor_tarvo::native")->warn("{} failed", what);
    if (item.report_failure) {
      item.report_failure();
    }
  }
}

void detach_credential_item(support::runtime::Runtime& runtime, CredentialItem item, Effect effect,
                            std::string_view what, Refused refused) {
  auto shared = std::make_shared<CredentialItem>(std::move(item));
  auto task = runtime.spawn_blocking([shared, effect, what] { run_credential_item(*shared, effect, what); });
  if (!task.ready()) {
    return;
  }
  // Ended before any thread took it (none could be made, or the runtime is ending): it did nothing.
  auto ended = task.get();
  if (ended || ended.error().kind != support::runtime::TaskErrorKind::cancelled) {
    return;
  }
  if (refused == Refused::run_here) {
    run_credential_item(*shared, effect, what);
    return;
  }
  support::log::get("velkor_tarvo::native")->warn("{} found no thread", what);
  if (shared->report_failure) {
    shared->report_failure();
  }
}

}  // namespace

void remember_confirmed_access(support::runtime::Runtime& runtime, CredentialItem item) {
  detach_credential_item(
      runtime, std::move(item),
      [](CredentialItem& i) {
        return remember_access_if_live(*i.connection, i.generation, *i.slot, *i.company, i.origin);
      },
      "remembering the confirmed access", Refused::report);
}

void forget_access_after_sign_out(support::runtime::Runtime& runtime, CredentialItem item) {
  detach_credential_item(
      runtime, std::move(item),
      [](CredentialItem& i) {
        return forget_access_if_current(*i.connection, i.generation, *i.slot, *i.company, i.origin);
      },
      "forgetting the saved access", Refused::run_here);
}

}  // namespace velkor_tarvo::native
