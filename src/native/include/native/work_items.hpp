#pragma once

// Work items of the blocking pool: one-shot closures that own what they capture and run blocking steps
// (credential store, file-system checks, waits) off the main thread and the runtime's workers.
//
// Lock order, the one place it is written: the credential lane, then ConnectionState, then any of
// NotificationState, WorkspaceState, LocalState, the updater's state and the pending-access slot. Nothing
// takes ConnectionState (or the lane) while holding one of those, and no disk, keyring or dialog work
// runs while ConnectionState is held.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connection/connection_state.hpp"
#include "connection/service.hpp"
#include "native/reply.hpp"
#include "services/common.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::native {

using services::Answer;

// The awaited item's answer; an item that did not run to its end (refused by the pool, stopped, or
// ended abnormally) gives `failure`, the spawner's own sentence. So does a `stop` requested first: the
// spawner stops waiting, and the item is asked to stop too. One still queued behind busy threads ends
// unrun; one under way runs on to its end unwatched (a keyring that never answers holds the item's
// blocking thread, not the command).
template <class T>
Answer<T> await_item(support::runtime::Task<Answer<T>> item, std::string_view failure, std::stop_token stop) {
  auto result = item.get(std::move(stop));
  if (!result) {
    return services::sentence(failure);
  }
  return std::move(*result);
}

// The picked folder's canonical path: "La carpeta no está disponible." when it cannot be resolved,
// "Elige una carpeta." when it is no folder.
Answer<std::filesystem::path> check_picked_folder(const std::filesystem::path& picked);

// Polls every 16 ms until no window labelled "notch" or "console" remains; fails once more than 2 s
// have passed on `clock`. Never closes a window itself.
Answer<void> await_previous_workspace_closed(const services::WindowLookup& windows,
                                             support::runtime::Clock& clock, std::stop_token stop);

// A notice's outcome on its reply channel.
using NoticeOutcome = Answer<void>;
using NoticeSender = ReplySender<NoticeOutcome>;
inline constexpr std::chrono::seconds kNoticeWait{15};
// The received outcome; "No se pudo confirmar el aviso." after `wait`, or at once when every sender went
// without a value.
NoticeOutcome await_notice_outcome(support::runtime::Channel<NoticeOutcome>& reply,
                                   std::chrono::nanoseconds wait = kNoticeWait);
// Linux shows no operating-system notice: answers the platform's "unavailable" text.
void show_platform_notice(std::shared_ptr<NoticeSender> reply);

// Credential effects under the connection generation. None when stale. The generation is checked (and
// the pending-access slot read or emptied) under the ConnectionState lock; the keyring call itself runs
// after it, inside the credential lane, so a generation change never waits on the keyring while every
// credential write of a later connection still comes after it.
std::optional<Answer<void>> delete_access_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     connection::CompanyAccess& company,
                                                     std::string_view origin);
std::optional<Answer<void>> forget_access_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     connection::PendingAccessSlot& slot,
                                                     connection::CompanyAccess& company,
                                                     std::string_view origin);
std::optional<Answer<void>> remember_access_if_live(connection::ConnectionState& connection,
                                                    std::uint64_t generation,
                                                    connection::PendingAccessSlot& slot,
                                                    connection::CompanyAccess& company,
                                                    std::string_view origin);

// What a detached credential item shares with the page flow that let it go.
struct CredentialItem {
  std::shared_ptr<connection::ConnectionState> connection;
  std::uint64_t generation = 0;
  std::shared_ptr<connection::PendingAccessSlot> slot;
  std::shared_ptr<connection::CompanyAccess> company;
  std::string origin;
  // Posts the failure report to the main thread; its own refusals are dropped.
  std::function<void()> report_failure;
};

// Detached: remembers the pending access while the connection is live; a failure calls report_failure.
void remember_confirmed_access(support::runtime::Runtime& runtime, CredentialItem item);
// Detached: forgets the saved access while the generation is current; a failure calls report_failure.
void forget_access_after_sign_out(support::runtime::Runtime& runtime, CredentialItem item);

}  // namespace velkor_tarvo::native
