#include "support/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace support::log {
namespace {

using Level = spdlog::level::level_enum;

// A control character (C0, DEL, or C1 in UTF-8) or a Unicode line or paragraph separator (U+2028,
// U+2029, which some readers split lines at too) at `at`: its length in bytes, else 0.
std::size_t control_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) {
    return 1;
  }
  if (byte == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return next >= 0x80 && next <= 0x9f ? 2 : 0;
  }
  if (byte == 0xe2 && at + 2 < text.size() && text[at + 1] == '\x80') {
    const auto last = static_cast<unsigned char>(text[at + 2]);
    return last == 0xa8 || last == 0xa9 ? 3 : 0;
  }
  return 0;
}

bool holds_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (control_at(text, at) != 0) {
      return true;
    }
  }
  return false;
}

// Outside text (a file's content, a peer's message) may hold a line break or a terminal escape: written
// as it is, one event would show as two lines, the second passing for a line of its own.
std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = control_at(text, at);
    if (length == 0) {
      out.push_back(text[at++]);
      continue;
    }
    // The code point: a C0 byte or DEL as it is, a C1 control's second byte (U+0080 to U+009F), or a
    // separator's last six bits above U+2000.
    const auto last = static_cast<unsigned char>(text[at + length - 1]);
    const unsigned code = length == 3 ? 0x2000u | (last & 0x3fu) : last;
    at += length;
    switch (code) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += length == 1 ? "\\x" : "\\u";
        if (length > 1) {
          out.push_back(kHex[code >> 12]);
          out.push_back(kHex[(code >> 8) & 0xf]);
        }
        out.push_back(kHex[(code >> 4) & 0xf]);
        out.push_back(kHex[code & 0xf]);
    }
  }
  return out;
}

// The one sink every target writes to: it escapes control characters before any sink behind it, and so
// any formatter, sees the message.
class EscapingSink final : public spdlog::sinks::dist_sink<std::mutex> {
 public:
  using dist_sink::dist_sink;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    if (!holds_control(payload) && !holds_control(name)) {
      dist_sink::sink_it_(msg);
      return;
    }
    const std::string escaped_payload = escape_controls(payload);
    const std::string escaped_name = escape_controls(name);
    spdlog::details::log_msg escaped = msg;
    escaped.payload = spdlog::string_view_t(escaped_payload.data(), escaped_payload.size());
    escaped.logger_name = spdlog::string_view_t(escaped_name.data(), escaped_name.size());
    dist_sink::sink_it_(escaped);
  }
};

struct State {
  std::mutex mutex;
  Level default_level = spdlog::level::info;
  std::map<std::string, Level, std::less<>> target_levels;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<EscapingSink> sink;

  State() {
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    stderr_sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%e] [%l] [%n] %v");
    sink = std::make_shared<EscapingSink>(std::vector<spdlog::sink_ptr>{stderr_sink});
  }

  // The most specific per-target level that covers `target`, else the default.
  Level level_for(std::string_view target) const {
    Level level = default_level;
    std::size_t best = 0;
    for (const auto& [name, name_level] : target_levels) {
      bool covers = target == name || (target.size() > name.size() + 2 && target.starts_with(name) &&
                                       target.substr(name.size(), 2) == "::");
      if (covers && name.size() >= best) {
        best = name.size();
        level = name_level;
      }
    }
    return level;
  }

  void apply_levels() {
    for (const auto& [name, logger] : loggers) {
      logger->set_level(level_for(name));
    }
  }
};

std::expected<void, std::string> configure_locked(State& state, std::string_view setting);

State& state() {
  // Never destroyed, so logging from other static destructors stays safe.
  static State* instance = [] {
    auto* created = new State;
    if (const char* env = std::getenv("VELKOR_LOG"); env != nullptr) {
      if (auto applied = configure_locked(*created, env); !applied) {
        std::fprintf(stderr, "VELKOR_LOG ignored: %s\n", escape_controls(applied.error()).c_str());
      }
    }
    return created;
  }();
  return *instance;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  static const std::pair<std::string_view, Level> kNames[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},      {"error", spdlog::level::err},
      {"off", spdlog::level::off},     {"critical", spdlog::level::critical},
  };
  for (const auto& [name, level] : kNames) {
    if (lower == name) {
      return level;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> configure_locked(State& state, std::string_view setting) {
  std::optional<Level> default_level;
  std::map<std::string, Level, std::less<>> target_levels;
  while (!setting.empty()) {
    std::size_t comma = setting.find(',');
    std::string_view part = trim(setting.substr(0, comma));
    setting = comma == std::string_view::npos ? std::string_view{} : setting.substr(comma + 1);
    if (part.empty()) {
      continue;
    }
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      default_level = parse_level(part);
      if (!default_level) {
        return std::unexpected("unknown log level \"" + std::string(part) + "\"");
      }
      continue;
    }
    std::string_view target = trim(part.substr(0, equals));
    std::string_view level_text = trim(part.substr(equals + 1));
    if (target.empty()) {
      return std::unexpected("log setting \"" + std::string(part) + "\" has no target");
    }
    auto level = parse_level(level_text);
    if (!level) {
      return std::unexpected("unknown log level \"" + std::string(level_text) + "\" for " +
                             std::string(target));
    }
    target_levels.insert_or_assign(std::string(target), *level);
  }
  state.default_level = default_level.value_or(spdlog::level::info);
  state.target_levels = std::move(target_levels);
  state.apply_levels();
  return {};
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto found = s.loggers.find(target); found != s.loggers.end()) {
    return found->second;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
  logger->set_level(s.level_for(target));
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

void set_level(Level level) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.default_level = level;
  s.apply_levels();
}

void set_level(std::string_view target, Level level) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.target_levels.insert_or_assign(std::string(target), level);
  s.apply_levels();
}

std::expected<void, std::string> configure(std::string_view setting) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return configure_locked(s, setting);
}

std::expected<void, std::string> configure_from_env() {
  const char* env = std::getenv("VELKOR_LOG");
  if (env == nullptr) {
    return {};
  }
  return configure(env);
}

std::vector<spdlog::sink_ptr> set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<spdlog::sink_ptr> previous = s.sink->sinks();
  s.sink->set_sinks(std::move(sinks));
  return previous;
}

}  // namespace support::log
