// Trajectory recording: the recorder's lifecycle, turn folders and their files, and state capture.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "case_name.hpp"
#include "eventually.hpp"
#include "held_calls.hpp"
#include "log_capture.hpp"
#include "ovro_driver_core/recording_files.hpp"
#include "ovro_driver_core/recording_recorder.hpp"
#include "ovro_driver_core/recording_turns.hpp"
#include "png_head.hpp"
#include "support/log.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using core::testing::png;
using support::json::Value;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Value read_json(const fs::path& path) {
  auto value = support::json::parse(read_text(path));
  EXPECT_TRUE(value) << path;
  return value ? *value : Value();
}

using velkor_test::LogCapture;

// Released by the test; until then every capture sleeps.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds bound = velkor_test::kPatience) {
    std::unique_lock lock(mutex);
    return velkor_test::wait_until(changed, lock, bound, [&] { return open; });
  }
};

struct FixedWindow : core::WindowCaptureHook {
  core::WindowCapture capture(std::optional<std::uint64_t>, std::optional<std::int64_t>) override {
    return {png(100, 50), "ok"};
  }
};

struct StateHook : core::ApplicationStateHook {
  std::string text = R"({"nodes_visited":12,"tree":{}})";
  std::shared_ptr<Gate> gate;
  std::atomic<int> calls{0};
  std::optional<std::string> capture(std::optional<std::uint64_t>, std::optional<std::int64_t>,
                                     std::uint64_t) override {
    ++calls;
    if (gate) {
      gate->wait(std::chrono::seconds(30));
    }
    return text;
  }
};

struct Video : core::VideoBackend {
  std::expected<std::optional<core::FinalizedVideo>, std::string> answer;
  std::shared_ptr<Gate> gate;
  std::promise<void> entered;
  explicit Video(std::expected<std::optional<core::FinalizedVideo>, std::string> a) : answer(std::move(a)) {}
  std::expected<std::optional<core::FinalizedVideo>, std::string> finalize() override {
    entered.set_value();
    if (gate) {
      gate->wait(std::chrono::seconds(30));
    }
    return answer;
  }
};

struct Recording {
  velkor_test::TempDir temp{"rec"};
  std::shared_ptr<StateHook> state = std::make_shared<StateHook>();
  core::TrajectoryRecorder recorder{
      core::RecordingHooks{std::make_shared<FixedWindow>(), state, nullptr, nullptr}};
  fs::path out = temp / "out" / "rec";

  void start(std::optional<std::string> filter = std::nullopt,
             std::unique_ptr<core::VideoBackend> video = nullptr,
             std::optional<std::uint64_t> budget = 2000) {
    core::RecordingStart start;
    start.output_dir = out;
    start.session_filter = std::move(filter);
    start.state_capture_budget_ms = budget;
    start.video_backend = std::move(video);
    start.raw_click_points = true;
    ASSERT_TRUE(recorder.start(std::move(start)));
  }

  // Another recording started in this one's folder: refused, and none is active.
  void expect_a_second_start_refused() {
    core::RecordingStart again;
    again.output_dir = out;
    auto refused = recorder.start(std::move(again));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the output directory already holds the turns of an earlier recording");
    EXPECT_FALSE(recording_state_snapshot(recorder).active);
  }

  std::optional<core::PendingTurn> begin(std::string tool, Value arguments,
                                         std::optional<std::string> key = "k") {
    core::TurnRequest request;
    request.tool = std::move(tool);
    request.arguments = std::move(arguments);
    request.session_key = std::move(key);
    request.call_started_at_ms = 0;
    return core::begin_turn(recorder, std::move(request));
  }
};

void expect_private_tree(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << entry.path();
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST(Recording, TwoTurnsAndTheSessionFile) {
  Recording r;
  r.start();
  auto click = r.begin("click", Value{{"pid", 7}, {"x", 10}, {"y", 20}, {"_session_id", "k"}});
  auto typing = r.begin("type_text", Value{{"text", "hi"}, {"_transport_session_id", "t"}, {"_x", 1}});
  ASSERT_TRUE(click && typing);
  core::record_turn(r.recorder, std::move(*click), "clicked", std::nullopt, false);
  core::record_turn(r.recorder, std::move(*typing), "", std::nullopt, false);
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  EXPECT_FALSE(recording_state_snapshot(r.recorder).last_error);

  const auto turn1 = r.out / "turn-00001";
  const auto turn2 = r.out / "turn-00002";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(turn1)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"action.json", "after.png", "after_state.json", "app_state.json",
                                   "before.png", "before_state.json", "evidence.json", "screenshot.png"}));
  for (const auto& file :
       {turn1 / "action.json", turn1 / "evidence.json", turn2 / "action.json", r.out / "session.json"}) {
    const auto text = read_text(file);
    EXPECT_EQ(text, support::json::write_pretty(read_json(file))) << file;  // sorted keys, two-space indent
    EXPECT_NE(text.find("{\n  \""), std::string::npos);
  }
  const auto action = read_json(turn1 / "action.json");
  EXPECT_EQ(action["click_point"], (Value{{"x", 10.0}, {"y", 20.0}}));
  EXPECT_EQ(action["arguments"], (Value{{"pid", 7}, {"x", 10}, {"y", 20}}));
  EXPECT_EQ(read_json(turn2 / "action.json")["arguments"], (Value{{"text", "hi"}}));
  const auto evidence = read_json(turn1 / "evidence.json");
  EXPECT_EQ(evidence["before"]["state"], (Value{{"status", "captured"}, {"nodes_visited", 12}}));
  EXPECT_EQ(evidence["click"], (Value{{"status", "unavailable"},
                                      {"classification", "capture_failed"},
                                      {"source_image", "before.png"}}));
  EXPECT_EQ(read_json(turn2 / "evidence.json")["click"]["classification"], "not_a_click_action");
  EXPECT_EQ(read_json(turn2 / "evidence.json")["after"]["state"],
            (Value{{"status", "not_applicable"}, {"classification", "no_target_pid"}}));

  const auto session = read_json(r.out / "session.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : session.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"cursor", "schema_version", "started_at_monotonic_ms", "video"}));
  EXPECT_EQ(session["video"], (Value{{"present", false}}));
  EXPECT_EQ(session["cursor"], (Value{{"present", false}, {"sample_count", 0}}));
  expect_private_tree(r.temp / "out");

  // The next recording, in a folder of its own, numbers from 1 again.
  r.out = r.temp / "out" / "second";
  r.start();
  EXPECT_EQ(r.begin("scroll", Value::object())->turn_dir.filename(), "turn-00001");
}

// Turns of two recordings in one folder would collide or mix under one session file: the second start is
// refused, and the first recording stays as it was.
TEST(Recording, ASecondRecordingIntoTheSameFolderIsRefusedAtItsStart) {
  Recording r;
  r.start();
  auto turn = r.begin("scroll", Value::object());
  ASSERT_TRUE(turn);
  core::record_turn(r.recorder, std::move(*turn), "", std::nullopt, false);
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  const std::string session = read_text(r.out / "session.json");

  ASSERT_NO_FATAL_FAILURE(r.expect_a_second_start_refused());
  EXPECT_FALSE(r.begin("scroll", Value::object()));
  EXPECT_EQ(read_text(r.out / "session.json"), session);
}

// A first recording that ended before any turn leaves only its session file: a second start there is
// refused too, so that its finalisation cannot replace that file.
TEST(Recording, AFolderHoldingAnEarlierSessionFileIsRefusedAtTheStart) {
  Recording r;
  r.start();
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  const std::string session = read_text(r.out / "session.json");
  ASSERT_FALSE(session.empty());

  ASSERT_NO_FATAL_FAILURE(r.expect_a_second_start_refused());
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  EXPECT_EQ(read_text(r.out / "session.json"), session);
}

// Every name a recording writes into its folder marks the folder as taken; anything else leaves it free.
TEST(Recording, AnyFileOfAnEarlierRecordingRefusesTheFolder) {
  struct Case {
    std::string_view name;
    bool folder;
    bool refused;
  };
  const Case cases[] = {
      {"session.json", false, true}, {"session.tmp", false, true}, {"recording.mp4", false, true},
      {"turn-00001", true, true},    {"turn-7", false, true},      {"notes.txt", false, false},
      {"turn-", true, false},        {"turn-0a", true, false},     {"session.json.bak", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r;
    fs::create_directories(r.out);
    if (c.folder) {
      fs::create_directory(r.out / c.name);
    } else {
      std::ofstream(r.out / c.name) << "x";
    }
    core::RecordingStart start;
    start.output_dir = r.out;
    auto started = r.recorder.start(std::move(start));
    EXPECT_EQ(started.has_value(), !c.refused);
    if (!started) {
      EXPECT_EQ(started.error(), "the output directory already holds the turns of an earlier recording");
    }
    EXPECT_EQ(recording_state_snapshot(r.recorder).active, !c.refused);
  }
}

TEST(Recording, AnOutputFolderHoldingNulIsRefused) {
  using namespace std::string_literals;
  Recording r;
  core::RecordingStart start;
  start.output_dir = (r.temp / "rec").string() + "\0x"s;
  auto refused = r.recorder.start(std::move(start));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the output directory could not be inspected safely");
  EXPECT_FALSE(fs::exists(r.temp / "rec"));
  EXPECT_FALSE(recording_state_snapshot(r.recorder).active);
}

struct RefusedStart {
  std::string name;
  // Below the test's folder, which holds "old" (an earlier recording's folder), "file.txt" and
  // "dangling" (a link to nothing).
  std::string output_dir;
  std::string error;
  // Another recording runs, in a folder of its own, when this one starts.
  bool another_active = false;
};

void PrintTo(const RefusedStart& c, std::ostream* os) {
  *os << c.name;
}

class RefusedRecordingStart : public ::testing::TestWithParam<RefusedStart> {};

// Every path below `root` with its kind and, for a file, its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    entries[name] = entry.is_symlink()     ? "link"
                    : entry.is_directory() ? "folder"
                                           : "file " + read_text(entry);
  }
  return entries;
}

// A start refused for any reason leaves the file system as it found it: no folder it would have made,
// however far up the refusal was found, and the running recording as it was.
TEST_P(RefusedRecordingStart, LeavesTheFileSystemAsItWas) {
  const RefusedStart& c = GetParam();
  Recording r;
  fs::create_directories(r.temp / "old");
  std::ofstream(r.temp / "old" / "session.json") << "{}";
  std::ofstream(r.temp / "file.txt") << "x";
  fs::create_symlink(r.temp / "nowhere", r.temp / "dangling");
  if (c.another_active) {
    r.out = r.temp / "running";
    r.start();
  }
  const auto before = tree(r.temp.path());

  core::RecordingStart start;
  start.output_dir = r.temp / c.output_dir;
  auto refused = r.recorder.start(std::move(start));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), c.error);
  EXPECT_EQ(tree(r.temp.path()), before);
  const auto snapshot = recording_state_snapshot(r.recorder);
  EXPECT_EQ(snapshot.active, c.another_active);
  if (c.another_active) {
    EXPECT_EQ(snapshot.output_dir, r.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRecordingStart,
    ::testing::Values(
        RefusedStart{"already active", "fresh/rec", "a recording is already active", true},
        RefusedStart{"already active in the earlier folder", "old", "a recording is already active", true},
        RefusedStart{"earlier recording", "fresh/../old",
                     "the output directory already holds the turns of an earlier recording"},
        RefusedStart{"a file", "fresh/../file.txt", "Not a directory"},
        RefusedStart{"below a file", "fresh/../file.txt/rec", "Not a directory"},
        RefusedStart{"a dangling link", "fresh/../dangling", "No such file or directory"},
        RefusedStart{"a name too long", "fresh/deeper/" + std::string(300, 'n'), "File name too long"},
        RefusedStart{"a nul", std::string("fresh/rec\0x", 11),
                     "the output directory could not be inspected safely"}),
    velkor_test::case_name(&RefusedStart::name));

// Runs `work` on a thread of its own, each of whose calls of the system calls `numbers` waits until
// `at_call` has run here with the call's arguments: a step of the test put exactly between two of the
// work's own.
void run_holding_calls(std::initializer_list<int> numbers, const std::function<void()>& work,
                       const std::function<void(const seccomp_data&)>& at_call) {
  std::promise<int> listener;
  support::files::UniqueFd done(::eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(done);
  std::thread worker([&] {
    const int fd = velkor_test::hold_calls(numbers);
    listener.set_value(fd);
    if (fd >= 0) {
      work();
    }
    const std::uint64_t one = 1;
    (void)::write(done.get(), &one, sizeof one);
  });
  const support::files::UniqueFd notices(listener.get_future().get());
  velkor_test::Deadline deadline(velkor_test::kPatience);
  bool finished = !notices;
  while (!finished && !deadline.passed()) {
    pollfd watched[] = {{notices.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    if (::poll(watched, 2, 1000) <= 0) {
      continue;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      velkor_test::answer_held_call(notices.get(), [&](const seccomp_data& call) {
        at_call(call);
        return 0;
      });
      continue;
    }
    finished = (watched[1].revents & POLLIN) != 0;
  }
  worker.join();
  ASSERT_TRUE(notices) << "no seccomp listener: " << std::strerror(errno);
  ASSERT_TRUE(finished) << "the held work did not finish";
}

// The path a held call names as its first argument (rmdir, open) or its second (unlinkat, openat).
std::string path_of_call(const seccomp_data& call) {
  const bool at = static_cast<long>(call.nr) == SYS_unlinkat || static_cast<long>(call.nr) == SYS_openat;
  return velkor_test::text_at(call.args[at ? 1 : 0]);
}

constexpr std::initializer_list<int> kFolderRemovals = {
#ifdef SYS_rmdir
    SYS_rmdir,
#endif
    SYS_unlinkat};

// One recording starts on a new deep path and is refused after making its folders; while it removes
// them again, another starts on one of those folders, finds it there and makes nothing. The refusal
// cannot remove that folder from under the second recording, which holds its claim in it, and the second
// recording's files are all written.
TEST(Recording, AFolderAnotherStartRemovesIsMadeAgainForTheFilesOfTheRecordingThere) {
  for (const bool with_turn : {false, true}) {
    SCOPED_TRACE(with_turn ? "a turn, then the end" : "the end at once");
    Recording refused;
    Recording other;
    const fs::path shared = refused.temp / "new";
    other.out = shared;
    bool other_started = false;
    run_holding_calls(
        kFolderRemovals,
        [&] {
          core::RecordingStart start;
          start.output_dir = shared / "deeper" / std::string(300, 'n');
          auto started = refused.recorder.start(std::move(start));
          ASSERT_FALSE(started);
          EXPECT_EQ(started.error(), "File name too long");
        },
        [&](const seccomp_data& call) {
          if (!other_started && fs::exists(shared / "deeper") &&
              path_of_call(call) == (shared / "deeper").string()) {
            other.start();
            other_started = true;
          }
        });
    ASSERT_TRUE(other_started);
    EXPECT_TRUE(fs::exists(shared / core::kRecordingClaimFile));

    if (with_turn) {
      auto turn = other.begin("scroll", Value::object());
      ASSERT_TRUE(turn);
      core::record_turn(other.recorder, std::move(*turn), "", std::nullopt, false);
    }
    ASSERT_TRUE(core::finalize_recording(other.recorder, std::nullopt));
    EXPECT_FALSE(recording_state_snapshot(other.recorder).last_error);
    EXPECT_EQ(read_json(shared / "session.json")["schema_version"], 1);
    EXPECT_EQ(fs::exists(shared / "turn-00001" / "action.json"), with_turn);
    expect_private_tree(shared);
  }
}

// A folder removed, with what it holds, between the moment a recording makes sure of it and the moment
// it writes there: the write makes the folder again.
TEST(Recording, AFolderRemovedJustBeforeTheSessionFileIsWrittenIsMadeAgain) {
  Recording r;
  r.start();
  int removals = 0;
  run_holding_calls(
      {SYS_openat}, [&] { ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt)); },
      [&](const seccomp_data& call) {
        if (removals == 0 && path_of_call(call) == r.out.string()) {
          ++removals;
          fs::remove_all(r.out);
        }
      });
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(read_json(r.out / "session.json")["schema_version"], 1);
}

TEST(Recording, VideoAnswers) {
  struct Case {
    std::function<std::expected<std::optional<core::FinalizedVideo>, std::string>(const fs::path&)> answer;
    std::string error_prefix;  // empty: success
  };
  const Case cases[] = {
      {[](const fs::path& dir) {
         return core::FinalizedVideo{dir / "missing.mp4", false, 10, true};
       },
       "finalized video is missing at "},
      {[](const fs::path& dir) {
         std::ofstream(dir / "empty.mp4");
         return core::FinalizedVideo{dir / "empty.mp4", false, 10, true};
       },
       "finalized video is empty at "},
      {[](const fs::path& dir) {
         return core::FinalizedVideo{dir / "x.mp4", false, 10, false};
       },
       "video backend did not finalize "},
      {[](const fs::path&) { return std::unexpected(std::string("encoder crashed")); }, "encoder crashed"},
      {[](const fs::path& dir) {
         std::ofstream(dir / "good.mp4") << "frames";
         return core::FinalizedVideo{dir / "good.mp4", false, 1234, true};
       },
       ""},
  };
  for (const auto& c : cases) {
    Recording r;
    r.start(std::nullopt, std::make_unique<Video>(c.answer(r.temp.path())));
    auto result = core::finalize_recording(r.recorder, std::nullopt);
    const auto video = read_json(r.out / "session.json")["video"];
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(video, (Value{{"present", true},
                              {"path", "recording.mp4"},
                              {"absolute_path", (r.temp / "good.mp4").string()},
                              {"duration_ms", 1234},
                              {"finalized", true}}));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "video finalization failed: " + video["error"].get<std::string>());
    EXPECT_TRUE(video["error"].get<std::string>().starts_with(c.error_prefix)) << video.dump();
    EXPECT_EQ(video["present"], false);
  }
}

TEST(Recording, SessionFilterUsesTheNamespacedKey) {
  Recording r;
  const std::string key = "__ovro_runtime_00112233445566778899aabbccddeeff:a";
  r.start(key);
  EXPECT_FALSE(r.begin("scroll", Value::object(), "a"));
  core::TurnRequest by_transport{"scroll", Value::object(), 0, "other", key};
  EXPECT_TRUE(core::begin_turn(r.recorder, by_transport));
  EXPECT_EQ(recording_state_snapshot(r.recorder).next_turn, 2u) << "a refused call takes no number";
  EXPECT_TRUE(core::finalize_recording(r.recorder, std::string_view("a")));
  EXPECT_TRUE(recording_state_snapshot(r.recorder).active) << "the plain label does not end it";
  EXPECT_TRUE(core::finalize_recording(r.recorder, std::string_view(key)));
  EXPECT_FALSE(recording_state_snapshot(r.recorder).active);
  EXPECT_FALSE(recording_state_snapshot(r.recorder).session_filter);
}

TEST(Recording, InactiveRecorderFinalizesToNothing) {
  Recording r;
  EXPECT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  EXPECT_FALSE(fs::exists(r.out));
  EXPECT_FALSE(r.begin("scroll", Value::object()));
}

TEST(Recording, OutputFolderReachedThroughALink) {
  Recording r;
  fs::create_directories(r.temp / "real");
  fs::create_directory_symlink(r.temp / "real", r.temp / "link");
  r.out = r.temp / "link";
  r.start();
  auto turn = r.begin("scroll", Value::object());
  ASSERT_TRUE(turn);
  core::record_turn(r.recorder, std::move(*turn), "", std::nullopt, false);
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  EXPECT_TRUE(fs::exists(r.temp / "real" / "session.json"));
  EXPECT_TRUE(fs::exists(r.temp / "real" / "turn-00001" / "action.json"));
}

TEST(Recording, TurnOfAnEndedGenerationIsDiscarded) {
  Recording r;
  r.start();
  auto turn = r.begin("scroll", Value::object());
  ASSERT_TRUE(turn);
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  const fs::path first = r.out;
  r.out = r.temp / "out" / "second";
  r.start();
  LogCapture log;
  core::record_turn(r.recorder, std::move(*turn), "", std::nullopt, false);
  EXPECT_FALSE(fs::exists(first / "turn-00001" / "action.json"));
  EXPECT_FALSE(fs::exists(r.out / "turn-00001"));
  EXPECT_NE(log.text().find("[warning] discarding a turn from an inactive recording generation"),
            std::string::npos)
      << log.text();
}

TEST(Recording, PlantedTurnFolderIsNotWrittenThrough) {
  Recording r;
  const auto elsewhere = r.temp / "elsewhere";
  fs::create_directories(elsewhere);
  r.start();
  fs::create_directory_symlink(elsewhere, r.out / "turn-00001");
  auto turn = r.begin("click", Value{{"pid", 7}, {"x", 1}, {"y", 1}});
  ASSERT_TRUE(turn);
  core::record_turn(r.recorder, std::move(*turn), "", std::nullopt, false);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(recording_state_snapshot(r.recorder).last_error,
            std::make_error_code(std::errc::file_exists).message());
}

TEST(Recording, FinalizingDoesNotHoldTheRecorderWhileTheVideoCloses) {
  Recording r;
  auto gate = std::make_shared<Gate>();
  auto video = std::make_unique<Video>(std::optional<core::FinalizedVideo>());
  video->gate = gate;
  auto entered = video->entered.get_future();
  r.start(std::nullopt, std::move(video));
  auto finalizing =
      std::async(std::launch::async, [&] { return core::finalize_recording(r.recorder, std::nullopt); });
  ASSERT_EQ(velkor_test::wait_ready(entered, velkor_test::kPatience), std::future_status::ready);
  // The backend is stuck; the recorder still answers and refuses new turns.
  EXPECT_FALSE(recording_state_snapshot(r.recorder).active);
  EXPECT_FALSE(r.begin("scroll", Value::object()));
  gate->release();
  EXPECT_TRUE(finalizing.get());
  EXPECT_TRUE(fs::exists(r.out / "session.json"));
}

TEST(Recording, CursorSamplerIsStoppedAndCounted) {
  Recording r;
  core::CursorSampler sampler;
  auto stop = sampler.stop;
  sampler.samples = std::async(std::launch::async, [stop] {
    std::uint64_t samples = 0;
    while (!stop->load()) {
      ++samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return samples + 1;
  });
  core::RecordingStart start;
  start.output_dir = r.out;
  start.cursor_sampler = std::move(sampler);
  ASSERT_TRUE(r.recorder.start(std::move(start)));
  ASSERT_TRUE(core::finalize_recording(r.recorder, std::nullopt));
  const auto cursor = read_json(r.out / "session.json")["cursor"];
  EXPECT_EQ(cursor["present"], true);
  EXPECT_GE(cursor["sample_count"].get<std::uint64_t>(), 1u);
}

TEST(StateCapture, TimeoutThenBusyThenCaptured) {
  Recording r;
  r.state->gate = std::make_shared<Gate>();
  r.start(std::nullopt, nullptr, 0);  // budget 0: the wait is one second
  const Value args{{"pid", 4242}};
  LogCapture log;
  auto first = r.begin("scroll", args);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->before.state_reason, core::kStateCaptureTimeout);
  EXPECT_NE(
      log.text().find("application-state capture for pid 4242 exceeded its 0 ms budget; recording the turn "
                      "without state"),
      std::string::npos)
      << log.text();
  EXPECT_TRUE(core::state_capture_in_flight(4242));
  auto second = r.begin("scroll", args);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->before.state_reason, core::kStateCaptureBusy);
  EXPECT_EQ(r.state->calls.load(), 1) << "a busy pid never reaches the hook";
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    named = named || read_text(task.path() / "comm") == "ovro-rec-state\n";
  }
  EXPECT_TRUE(named) << "the sleeping capture runs on a thread the kernel can name";

  r.state->gate->release();
  ASSERT_TRUE(velkor_test::eventually([] { return !core::state_capture_in_flight(4242); }));
  auto third = r.begin("scroll", args);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->before.state_reason);
  EXPECT_TRUE(third->before.state_text);
  EXPECT_EQ(core::state_section_value(third->before, true),
            (Value{{"status", "captured"}, {"nodes_visited", 12}}));
}

TEST(StateCapture, WithoutPidOrHooks) {
  core::RecordingHooks none;
  auto observation = core::capture_application_state(none, 3, std::nullopt, core::StateCaptureEnabled{10});
  EXPECT_EQ(observation.window_image_status, core::kCaptureHookUnavailable);
  EXPECT_EQ(core::state_section_value(observation, false),
            (Value{{"status", "not_applicable"}, {"classification", "no_target_pid"}}));
  EXPECT_EQ(core::screenshot_status_value(observation),
            (Value{{"status", "unavailable"}, {"classification", "capture_hook_unavailable"}}));
  auto disabled =
      core::capture_application_state(none, 3, 5, core::StateCaptureDisabled{core::kStateCaptureDisabled});
  EXPECT_EQ(core::state_section_value(disabled, true),
            (Value{{"status", "not_applicable"}, {"classification", "state_capture_disabled"}}));
  auto no_state_hook = core::capture_application_state(none, 3, 5, core::StateCaptureEnabled{10});
  EXPECT_EQ(core::state_section_value(no_state_hook, true),
            (Value{{"status", "unavailable"}, {"classification", "capture_failed"}}));
  EXPECT_FALSE(core::state_summary_of("not json"));
  EXPECT_FALSE(core::state_summary_of(R"({"tree":{}})"));
}

}  // namespace

namespace {

core::ActionRecord semantic_record(core::ActionEffect effect) {
  core::ActionRecord record;
  record.effect = effect;
  record.transport = core::ActionTransport::windows_uia_invoke;
  record.requested_delivery = core::RequestedDelivery::background;
  record.actual_delivery = core::ActionDeliveryMode::background;
  record.delivered_count = 1;
  record.attempts = {
      {core::ActionTransport::windows_uia_invoke, core::ActionDeliveryMode::background, std::nullopt}};
  record.evidence = {{core::ActionRecordEvidenceKind::accessibility_readback, "pressed"}};
  return record;
}

TEST(RecordingTurns, ClickClassifications) {
  struct Case {
    std::string_view name;
    Value arguments;
    std::optional<core::ActionRecord> record;
    bool error;
    Value click;
  };
  auto refused = semantic_record(core::ActionEffect::refused);
  refused.actual_delivery.reset();
  refused.delivered_count.reset();
  refused.evidence.clear();
  const Case cases[] = {
      {"semantic", Value{{"pid", 7}, {"element_token", "e1"}}, semantic_record(core::ActionEffect::confirmed),
       false,
       Value{{"status", "not_applicable"},
             {"classification", "semantic_action_without_point"},
             {"source_image", "before.png"}}},
      {"semantic with a right button", Value{{"pid", 7}, {"element_token", "e1"}, {"button", "right"}},
       semantic_record(core::ActionEffect::confirmed), false,
       Value{
           {"status", "unavailable"}, {"classification", "capture_failed"}, {"source_image", "before.png"}}},
      {"refused with a valid point", Value{{"pid", 7}, {"x", 1}, {"y", 1}}, refused, true,
       Value{{"status", "not_applicable"},
             {"classification", "action_refused_before_dispatch"},
             {"source_image", "before.png"}}},
      {"failed without a point", Value{{"pid", 7}, {"x", 1}, {"y", 50}}, std::nullopt, true,
       Value{{"status", "not_applicable"},
             {"classification", "action_refused_before_target_resolution"},
             {"source_image", "before.png"}}},
  };
  for (const auto& c : cases) {
    Recording r;
    r.start();
    auto turn = r.begin("click", c.arguments);
    ASSERT_TRUE(turn) << c.name;
    const auto dir = turn->turn_dir;
    core::record_turn(r.recorder, std::move(*turn), "", c.record, c.error);
    EXPECT_EQ(read_json(dir / "evidence.json")["click"], c.click) << c.name;
    EXPECT_FALSE(fs::exists(dir / "click.png")) << c.name;
    if (c.record) {
      EXPECT_EQ(read_json(dir / "action.json")["action_truth"],
                core::action_record_to_recording_value(*c.record));
    }
  }
}

TEST(RecordingTurns, SlotFailureAndPredictedRefusal) {
  Recording r;
  r.start();
  core::TurnRequest request{"click", Value{{"pid", 7}, {"window_id", 3}, {"x", 1}, {"y", 2}}, 0, "k"};
  request.predicted_refusal = "capture_id_mismatch";
  auto turn = core::begin_turn(r.recorder, request);
  ASSERT_TRUE(turn && turn->click_source);
  EXPECT_EQ(turn->before.state_reason, core::kActionRefusedBeforeDispatch);
  turn->click_source->deposit_failure("window_gone");
  const auto dir = turn->turn_dir;
  core::record_turn(r.recorder, std::move(*turn), "done", std::nullopt, false);
  const auto action = read_json(dir / "action.json");
  EXPECT_EQ(action["click_point_image"], "click_source.png");
  EXPECT_FALSE(fs::exists(dir / "click_source.png"));
  const auto evidence = read_json(dir / "evidence.json");
  EXPECT_EQ(evidence["click_source"], (Value{{"status", "unavailable"}, {"classification", "window_gone"}}));
  EXPECT_EQ(evidence["before"]["state"],
            (Value{{"status", "unavailable"}, {"classification", "skipped_predicted_refusal"}}));
}

TEST(RecordingTurns, ExistingProfilePrepareIsNotObserved) {
  Recording r;
  r.start();
  core::TurnRequest request{"browser_prepare", Value{{"pid", 7}}, 0, "k"};
  request.state_capture_allowed = false;
  auto turn = core::begin_turn(r.recorder, request);
  ASSERT_TRUE(turn);
  const auto dir = turn->turn_dir;
  core::record_turn(r.recorder, std::move(*turn), "", std::nullopt, false);
  const auto evidence = read_json(dir / "evidence.json");
  for (const char* side : {"before", "after"}) {
    EXPECT_EQ(evidence[side]["screenshot"],
              (Value{{"status", "unavailable"}, {"classification", "privacy_suppressed"}}));
    EXPECT_EQ(evidence[side]["state"],
              (Value{{"status", "not_applicable"}, {"classification", "no_target_pid"}}));
  }
  EXPECT_EQ(r.state->calls.load(), 0);
}

}  // namespace
