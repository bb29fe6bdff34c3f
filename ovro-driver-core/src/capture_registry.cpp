#include "ovro_driver_core/capture_registry.hpp"

#include <array>
#include <cstdlib>

#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {
namespace {

constexpr std::string_view kPrefix = "capture_";
constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kSequenceDigits = 16;

constexpr std::array<std::string_view, 5> kCodeNames = {"capture_id_invalid", "capture_binding_failed",
                                                        "capture_not_found", "capture_expired",
                                                        "capture_generation_mismatch"};

bool is_blank(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto scalar = support::unicode::decode_next(text, offset);
    if (!scalar || !support::unicode::is_white_space(*scalar)) {
      return false;
    }
  }
  return true;
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> bytes{};
  // Without a working random source the process cannot keep any secret either; end it.
  if (!support::crypto::random_fill(bytes)) {
    std::abort();
  }
  std::uint64_t value = 0;
  for (auto byte : bytes) {
    value = (value << 8) | byte;
  }
  return value;
}

std::uint64_t fresh_generation() {
  std::uint64_t value = 0;
  while (value == 0) {
    value = random_u64();
  }
  return value;
}

}  // namespace

std::optional<CaptureKey> parse_capture_id(std::string_view text) {
  if (!text.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(kPrefix.size());
  if (rest.find('_') != kIdDigits || rest.size() != kIdDigits + 1 + kSequenceDigits) {
    return std::nullopt;
  }
  CaptureKey key;
  for (std::size_t i = 0; i < key.id.size(); ++i) {
    const int high = support::unicode::hex_value(rest[2 * i]);
    const int low = support::unicode::hex_value(rest[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    key.id[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  for (char c : rest.substr(kIdDigits + 1)) {
    const int digit = support::unicode::hex_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    key.sequence = (key.sequence << 4) | static_cast<std::uint64_t>(digit);
  }
  return key;
}

std::string format_capture_id(const CaptureKey& key) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kPrefix);
  out.reserve(kPrefix.size() + kIdDigits + 1 + kSequenceDigits);
  for (auto byte : key.id) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  out.push_back('_');
  for (int shift = 60; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(key.sequence >> shift) & 0xF]);
  }
  return out;
}

std::string_view capture_binding_code_name(CaptureBindingCode code) {
  return kCodeNames[static_cast<std::size_t>(code)];
}

CaptureRegistry::CaptureRegistry(const support::runtime::Clock& clock, CaptureRegistryOptions options)
    : clock_(clock),
      options_(options),
      runtime_generation_(options.runtime_generation ? *options.runtime_generation : fresh_generation()) {}

std::optional<CaptureBinding> CaptureRegistry::bind_capture_session(std::string_view session_key) {
  if (is_blank(session_key)) {
    return std::nullopt;
  }
  std::uint64_t session_generation = 0;
  {
    std::lock_guard lock(session_mutex_);
    auto it = session_generations_.find(session_key);
    if (it == session_generations_.end()) {
      it = session_generations_.emplace(std::string(session_key), 1).first;
    }
    session_generation = it->second;
  }
  if (runtime_generation_ == 0 || session_generation == 0) {
    return std::nullopt;
  }
  return CaptureBinding{.session_key = std::string(session_key),
                        .runtime_generation = runtime_generation_,
                        .session_generation = session_generation};
}

void CaptureRegistry::advance_session_generation(std::string_view session_key) {
  std::lock_guard lock(session_mutex_);
  auto it = session_generations_.find(session_key);
  if (it == session_generations_.end()) {
    session_generations_.emplace(std::string(session_key), 2);
  } else if (++it->second == 0) {
    it->second = 1;  // 0 would make the session unbindable
  }
}

std::optional<CaptureKey> CaptureRegistry::register_capture(std::string_view session_key,
                                                            support::json::Value content,
                                                            std::size_t stored_size) {
  auto binding = bind_capture_session(session_key);
  if (!binding) {
    return std::nullopt;
  }
  CaptureKey key;
  if (!support::crypto::random_fill(key.id)) {
    std::abort();
  }
  const auto expiry = clock_.now_wall() + options_.time_to_live;
  std::lock_guard lock(mutex_);
  key.sequence = next_sequence_++;
  insertion_order_.push_back(key);
  live_.emplace(key, LiveCapture{CaptureRecord{expiry, std::move(*binding), stored_size, std::move(content)},
                                 std::prev(insertion_order_.end())});
  stored_total_ += stored_size;
  // The newest capture always stays, even when it alone passes the size bound.
  while (live_.size() > 1 &&
         (live_.size() > options_.max_captures || stored_total_ > options_.max_stored_bytes)) {
    remove_live_locked(live_.find(insertion_order_.front()));
  }
  return key;
}

void CaptureRegistry::remove_live_locked(std::map<CaptureKey, LiveCapture>::iterator it) {
  const std::size_t size = it->second.record.stored_size;
  stored_total_ = size > stored_total_ ? 0 : stored_total_ - size;
  insertion_order_.erase(it->second.position);
  live_.erase(it);
}

void CaptureRegistry::remember_expired_locked(const CaptureKey& key) {
  if (expired_.insert(key).second) {
    expired_ring_.push_back(key);
  }
  while (expired_ring_.size() > options_.expired_limit) {
    expired_.erase(expired_ring_.front());
    expired_ring_.pop_front();
  }
}

std::variant<CaptureRecord, CaptureBindingCode> CaptureRegistry::lookup_capture(
    const CaptureKey& key, const CaptureBinding& binding) {
  const auto now = clock_.now_wall();
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  if (it == live_.end()) {
    return expired_.contains(key) ? CaptureBindingCode::capture_expired
                                  : CaptureBindingCode::capture_not_found;
  }
  if (it->second.record.expiry <= now) {
    remove_live_locked(it);
    remember_expired_locked(key);
    return CaptureBindingCode::capture_expired;
  }
  if (it->second.record.binding != binding) {
    return CaptureBindingCode::capture_generation_mismatch;
  }
  return it->second.record;
}

std::size_t CaptureRegistry::live_count() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

std::size_t CaptureRegistry::stored_size() const {
  std::lock_guard lock(mutex_);
  return stored_total_;
}

std::optional<CaptureBindingCode> validate_capture_id_binding(CaptureRegistry& registry,
                                                              const support::json::Value& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  auto id = arguments.find("capture_id");
  if (id == arguments.end() || !id->is_string()) {
    return std::nullopt;
  }
  auto key = parse_capture_id(id->get_ref<const std::string&>());
  if (!key) {
    return CaptureBindingCode::capture_id_invalid;
  }
  auto session = arguments.find("_session_id");
  if (session == arguments.end() || !session->is_string()) {
    return CaptureBindingCode::capture_binding_failed;
  }
  auto binding = registry.bind_capture_session(session->get_ref<const std::string&>());
  if (!binding) {
    return CaptureBindingCode::capture_binding_failed;
  }
  auto found = registry.lookup_capture(*key, *binding);
  if (const auto* code = std::get_if<CaptureBindingCode>(&found)) {
    return *code;
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core
