#pragma once

// The registry of recent screen captures of one runtime: what each capture showed, until when it may be
// named by a later call, and to which runtime generation and session it is bound. Captures are named by
// text ids "capture_" + 32 hex digits + "_" + 16 hex digits.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

struct CaptureKey {
  std::array<std::uint8_t, 16> id{};
  std::uint64_t sequence = 0;
  friend auto operator<=>(const CaptureKey&, const CaptureKey&) = default;
};

// The text form, or none when the text is not exactly in it. Hex digits in either case.
std::optional<CaptureKey> parse_capture_id(std::string_view text);
// Lower-case hex; parses back to the same key.
std::string format_capture_id(const CaptureKey& key);

struct CaptureBinding {
  std::string session_key;
  std::uint64_t runtime_generation = 0;
  std::uint64_t session_generation = 0;
  friend bool operator==(const CaptureBinding&, const CaptureBinding&) = default;
};

struct CaptureRecord {
  std::chrono::system_clock::time_point expiry;
  CaptureBinding binding;
  std::size_t stored_size = 0;
  support::json::Value content;  // what the capture showed, as the screen tool describes it
};

// The refusal codes of a binding check.
enum class CaptureBindingCode : std::uint8_t {
  capture_id_invalid,
  capture_binding_failed,
  capture_not_found,
  capture_expired,
  capture_generation_mismatch,
};
std::string_view capture_binding_code_name(CaptureBindingCode code);

struct CaptureRegistryOptions {
  std::chrono::nanoseconds time_to_live = std::chrono::minutes(5);
  std::size_t max_captures = 64;
  std::size_t max_stored_bytes = std::size_t{256} << 20;
  std::size_t expired_limit = 256;
  // Left unset, a random non-zero generation is drawn when the registry is built.
  std::optional<std::uint64_t> runtime_generation;
};

// Thread-safe. The registry lock and the session-generation lock are never held together, and the clock
// is read before the registry lock is taken.
class CaptureRegistry {
 public:
  // `clock` must outlive the registry.
  explicit CaptureRegistry(const support::runtime::Clock& clock, CaptureRegistryOptions options = {});

  std::uint64_t runtime_generation() const { return runtime_generation_; }

  // The session's binding; none for a blank key or when a generation is 0.
  std::optional<CaptureBinding> bind_capture_session(std::string_view session_key);
  // A session key gets generation 1 when first seen; a session that ends and restarts under the same key
  // moves on, so the captures of its earlier life no longer match.
  void advance_session_generation(std::string_view session_key);

  // Registers a capture for the session under a fresh id, evicting the oldest captures past the count or
  // size bound. None when the session cannot be bound.
  std::optional<CaptureKey> register_capture(std::string_view session_key, support::json::Value content,
                                             std::size_t stored_size);

  std::variant<CaptureRecord, CaptureBindingCode> lookup_capture(const CaptureKey& key,
                                                                 const CaptureBinding& binding);

  std::size_t live_count() const;
  std::size_t stored_size() const;

 private:
  struct LiveCapture {
    CaptureRecord record;
    std::list<CaptureKey>::iterator position;  // in the insertion order
  };

  void remember_expired_locked(const CaptureKey& key);
  void remove_live_locked(std::map<CaptureKey, LiveCapture>::iterator it);

  const support::runtime::Clock& clock_;
  const CaptureRegistryOptions options_;
  const std::uint64_t runtime_generation_;

  mutable std::mutex mutex_;
  std::map<CaptureKey, LiveCapture> live_;
  std::list<CaptureKey> insertion_order_;
  std::size_t stored_total_ = 0;
  std::set<CaptureKey> expired_;
  std::deque<CaptureKey> expired_ring_;
  std::uint64_t next_sequence_ = 1;

  std::mutex session_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> session_generations_;
};

// The predicted refusal of a call naming a capture_id, or none. Reads the arguments only; the session is
// the call's "_session_id".
std::optional<CaptureBindingCode> validate_capture_id_binding(CaptureRegistry& registry,
                                                              const support::json::Value& arguments);

}  // namespace ovro_driver_core
