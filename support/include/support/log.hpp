#pragma once

// Named log targets over spdlog. All share one set of sinks (stderr unless replaced), which get each event
// as one line, control characters escaped as in C ("\n", "\x1b"). Each target has its own level: the
// default, or the most specific one set for it or a parent ("a=debug" covers "a::b"). Never log secrets.

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace support::log {

// The logger of a target; created on first use, the same object afterwards. Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Sets the default level for every target without a level of its own.
void set_level(spdlog::level::level_enum level);
// Sets the level of a target and of the targets below it ("a" covers "a::b").
void set_level(std::string_view target, spdlog::level::level_enum level);

// Applies a setting such as "info,ovro_driver_core::recording=debug": an optional bare default level and
// target=level pairs, separated by commas. Levels: trace, debug, info, warn, error, critical, off.
// It replaces every earlier level; on error nothing changes.
std::expected<void, std::string> configure(std::string_view setting);
// Applies VELKOR_LOG when it is set; the default level is info.
std::expected<void, std::string> configure_from_env();

// Replaces the sinks that every target writes to and answers the previous ones (tests send logs to a
// stream this way, and put the old sinks back afterwards).
std::vector<spdlog::sink_ptr> set_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace support::log
