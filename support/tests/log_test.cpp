#include "support/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"

namespace {

using Level = spdlog::level::level_enum;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n|%l|%v");
    previous_ = support::log::set_sinks({sink});
  }
  void TearDown() override {
    support::log::set_sinks(previous_);
    ASSERT_TRUE(support::log::configure("info").has_value());
  }

  // Logs one line through `target` and answers whether it reached the sink.
  bool passes(const std::string& target, Level level) {
    std::string marker = "message-" + std::to_string(++counter_);
    support::log::get(target)->log(level, "{}", marker);
    auto name = spdlog::level::to_string_view(level);
    return out_.str().find(target + "|" + std::string(name.data(), name.size()) + "|" + marker + "\n") !=
           std::string::npos;
  }

  std::ostringstream out_;
  std::vector<spdlog::sink_ptr> previous_;
  int counter_ = 0;
};

TEST_F(LogTest, TargetIsCreatedOnceAndShared) {
  auto first = support::log::get("ovro_driver_core::recording");
  auto again = support::log::get(std::string("ovro_driver_core::") + "recording");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first->name(), "ovro_driver_core::recording");
  EXPECT_NE(support::log::get("ovro_driver_core::history").get(), first.get());

  std::vector<std::thread> threads;
  std::vector<spdlog::logger*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = support::log::get("log_test::concurrent").get(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(std::set<spdlog::logger*>(seen.begin(), seen.end()).size(), 1u);
}

struct LevelCase {
  std::string setting;
  std::string target;
  Level level;
  bool passes;
};

TEST_F(LogTest, SettingsApplyToNewAndExistingTargets) {
  const LevelCase cases[] = {
      {"info,ovro_driver_core=debug", "ovro_driver_core::recording", Level::debug, true},
      {"info,ovro_driver_core=debug", "ovro_driver_core", Level::debug, true},
      {"info,ovro_driver_core=debug", "ovro_driver_core::recording", Level::trace, false},
      {"info,ovro_driver_core=debug", "ovro_driver_corex", Level::debug, false},
      {"info,ovro_driver_core=debug", "other", Level::debug, false},
      {"info,ovro_driver_core=debug", "other", Level::info, true},
      {"warn", "other", Level::info, false},
      {"warn", "other", Level::warn, true},
      {"off", "other", Level::critical, false},
      {"debug,a=off,a::b=trace", "a::b::c", Level::trace, true},
      {"debug,a=off,a::b=trace", "a::x", Level::err, false},
      {"debug,a=off,a::b=trace", "z", Level::debug, true},
      {" ERROR , a::b = Debug ,", "a::b", Level::debug, true},
      {" ERROR , a::b = Debug ,", "a", Level::warn, false},
      {"a=trace", "b", Level::info, true},
      {"a=trace", "b", Level::debug, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + " / " + c.target);
    // Created before the setting: an existing target must pick up the new level too.
    support::log::get(c.target);
    ASSERT_TRUE(support::log::configure(c.setting).has_value());
    EXPECT_EQ(passes(c.target, c.level), c.passes);
    EXPECT_EQ(passes(c.target + "::fresh", c.level), c.passes);
  }
}

TEST_F(LogTest, BadSettingsChangeNothing) {
  ASSERT_TRUE(support::log::configure("warn,kept=debug").has_value());
  for (std::string bad : {"loud", "kept=", "=debug", "a=b=c", "info,kept=loud", "info,x=debug,verbose"}) {
    SCOPED_TRACE(bad);
    auto result = support::log::configure(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(passes("kept", Level::debug));
    EXPECT_FALSE(passes("x", Level::info));
  }
}

TEST_F(LogTest, SetLevelGlobalAndPerTarget) {
  auto app = support::log::get("app");
  support::log::set_level(Level::err);
  EXPECT_FALSE(passes("app", Level::warn));
  support::log::set_level("app::net", Level::trace);
  EXPECT_TRUE(passes("app::net::tls", Level::trace));
  EXPECT_FALSE(passes("app", Level::warn));
  support::log::set_level(Level::debug);
  EXPECT_TRUE(passes("app", Level::debug));
  EXPECT_TRUE(passes("app::net", Level::trace));
}

TEST_F(LogTest, EnvironmentSetting) {
  ASSERT_EQ(setenv("VELKOR_LOG", "error,env_target=trace", 1), 0);
  auto applied = support::log::configure_from_env();
  unsetenv("VELKOR_LOG");
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(passes("env_target", Level::trace));
  EXPECT_FALSE(passes("elsewhere", Level::warn));

  ASSERT_EQ(setenv("VELKOR_LOG", "nonsense", 1), 0);
  applied = support::log::configure_from_env();
  unsetenv("VELKOR_LOG");
  EXPECT_FALSE(applied.has_value());
  EXPECT_TRUE(passes("env_target", Level::trace));
}

struct EscapeCase {
  std::string name;
  std::string text;
  std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class LogEscapes : public LogTest, public ::testing::WithParamInterface<EscapeCase> {};

// Whatever a message holds, the event is one line in every sink, whatever its formatter: a control
// character is written as an escape, and the rest of the text as it was.
TEST_P(LogEscapes, EveryEventIsOneLineInEverySink) {
  const EscapeCase& c = GetParam();
  std::ostringstream plain;
  auto plain_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(plain);
  plain_sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%e] [%l] [%n] %v");
  auto second_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  second_sink->set_pattern("%n|%l|%v");
  support::log::set_sinks({second_sink, plain_sink});
  for (const std::string target : {"ovro_driver_core::policy", "velkor_tarvo::shell", "log_test::escape"}) {
    SCOPED_TRACE(target);
    out_.str("");
    plain.str("");
    support::log::get(target)->warn("cause: {}", c.text);
    EXPECT_EQ(out_.str(), target + "|warning|cause: " + c.written + "\n");
    const std::string line = plain.str();
    ASSERT_TRUE(line.ends_with("] [warning] [" + target + "] cause: " + c.written + "\n")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogEscapes,
    ::testing::Values(
        EscapeCase{"newline", "(a\nb", "(a\\nb"},
        EscapeCase{"forged line", "x\n[2026-01-01T00:00:00.000] [info] [app] y",
                   "x\\n[2026-01-01T00:00:00.000] [info] [app] y"},
        EscapeCase{"carriage return", "a\rb\r\n", "a\\rb\\r\\n"}, EscapeCase{"tab", "a\tb", "a\\tb"},
        EscapeCase{"nul", std::string("a\0b", 3), "a\\x00b"},
        EscapeCase{"terminal escape", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        EscapeCase{"delete", "a\x7f", "a\\x7f"}, EscapeCase{"unit separator", "\x1f", "\\x1f"},
        EscapeCase{"c1 next line",
                   "a\xc2\x85"
                   "b",
                   "a\\u0085b"},
        EscapeCase{"c1 control sequence introducer",
                   "\xc2\x9b"
                   "31m",
                   "\\u009b31m"},
        EscapeCase{"letters after c1", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        // The other line breaks Unicode names, beside LF and CR above: VT, FF, CR LF, NEL, LS, PS.
        EscapeCase{"vertical tab", "a\vb", "a\\x0bb"}, EscapeCase{"form feed", "a\fb", "a\\x0cb"},
        EscapeCase{"carriage return line feed", "a\r\nb", "a\\r\\nb"},
        EscapeCase{"next line", "a\u0085b", "a\\u0085b"},
        EscapeCase{"line separator", "a\u2028b", "a\\u2028b"},
        EscapeCase{"paragraph separator", "a\u2029b", "a\\u2029b"},
        EscapeCase{"forged line after a line separator", "x\u2028[2026-01-01T00:00:00.000] [info] [app] y",
                   "x\\u2028[2026-01-01T00:00:00.000] [info] [app] y"},
        // Bytes around a separator that do not make one stay as they are; one that follows a
        // stray byte is still escaped.
        EscapeCase{"separator cut short", "a\xe2\x80", "a\xe2\x80"},
        EscapeCase{"separator cut short inside the text",
                   "a\xe2\x80"
                   "b\xe2",
                   "a\xe2\x80"
                   "b\xe2"},
        EscapeCase{"separator without its lead byte", "a\x80\xa8\x80\xa9", "a\x80\xa8\x80\xa9"},
        EscapeCase{"separator after a stray lead byte",
                   "\xe2\xe2\x80\xa8"
                   "b",
                   "\xe2\\u2028b"},
        EscapeCase{"separator after a stray continuation byte", "\xa8\xe2\x80\xa9", "\xa8\\u2029"},
        EscapeCase{"punctuation beside the separators", "\u2027\u202a\u2030", "\u2027\u202a\u2030"},
        EscapeCase{"plain", "C:\\path \"quoted\"", "C:\\path \"quoted\""},
        EscapeCase{"lone continuation byte", "\x85", "\x85"}),
    velkor_test::case_name(&EscapeCase::name));

}  // namespace
