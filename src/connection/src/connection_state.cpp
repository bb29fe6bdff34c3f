#include "connection/connection_state.hpp"

namespace velkor_tarvo::connection {

std::uint64_t ConnectionState::begin_connection() {
  std::uint64_t generation = 0;
  {
    // A new connection starts over whatever an interrupted holder left.
    auto record = record_.lock_ignoring_poison();
    generation = ++record->generation;
    record->live = true;
    record->access_confirmed = false;
    record->presentation_confirmed = false;
  }
  changed_.notify_all();
  return generation;
}

GenerationChange ConnectionState::cancel_connection_generation() {
  GenerationChange change;
  {
    auto record = record_.lock();
    if (!record) {
      return {false, record_.lock_ignoring_poison()->generation};
    }
    change = {true, ++(*record)->generation};
    (*record)->live = false;
  }
  changed_.notify_all();
  return change;
}

GenerationChange ConnectionState::end_connection_if_current(std::uint64_t g) {
  GenerationChange change;
  {
    auto record = record_.lock();
    if (!record) {
      return {false, record_.lock_ignoring_poison()->generation};
    }
    if ((*record)->generation != g || !(*record)->live) {
      return {false, (*record)->generation};
    }
    change = {true, ++(*record)->generation};
    (*record)->live = false;
  }
  changed_.notify_all();
  return change;
}

bool ConnectionState::confirm_connection(std::uint64_t g, Confirmation which) {
  {
    auto record = record_.lock();
    if (!record || (*record)->generation != g || !(*record)->live) {
      return false;
    }
    ((which == Confirmation::access) ? (*record)->access_confirmed : (*record)->presentation_confirmed) =
        true;
  }
  changed_.notify_all();
  return true;
}

bool ConnectionState::wait_for_confirmations(std::uint64_t g, std::chrono::nanoseconds timeout) {
  auto locked = record_.lock();
  if (!locked) {
    return false;
  }
  auto& record = *locked;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto ended = [&] {
    return poisoned() || record->generation != g || !record->live ||
           (record->access_confirmed && record->presentation_confirmed);
  };
  if (record.wait_until(changed_, std::stop_token(), deadline, ended)) {
    return !poisoned() && record->generation == g && record->live;
  }
  record->live = false;
  changed_.notify_all();
  return false;
}

bool ConnectionState::connection_is_current(std::uint64_t g) {
  auto record = record_.lock();
  return record && (*record)->generation == g;
}

bool ConnectionState::connection_is_current_and_live(std::uint64_t g) {
  auto record = record_.lock();
  return record && (*record)->generation == g && (*record)->live;
}

ConnectionState::Snapshot ConnectionState::snapshot() {
  return *record_.lock_ignoring_poison();
}

}  // namespace velkor_tarvo::connection
