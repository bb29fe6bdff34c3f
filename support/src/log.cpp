#include "support/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace support::log {
namespace {

using Level = spdlog::level::level_enum;

struct State {
  std::mutex mutex;
  Level default_level = spdlog::level::info;
  std::map<std::string, Level, std::less<>> target_levels;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;

  State() {
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    stderr_sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%e] [%l] [%n] %v");
    sink = std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{stderr_sink});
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
        std::fprintf(stderr, "VELKOR_LOG ignored: %s\n", applied.error().c_str());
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
