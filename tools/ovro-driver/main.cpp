// The stand-in driver: "ovro-driver serve --embedded --socket PATH ..." listens on PATH and answers the
// daemon pipe protocol: metadata, trusted sessions with rotating resume credentials, tool calls, and
// session ends. It exits when its standard input ends. Sessions and calls run on the driver core through
// the kit's in-process interface; the tools answer a fixed table of results.
//
// Tests make it misbehave with "--scenario a,b", a file "<socket>.scenario" or a file
// "ovro-driver.scenario" beside the socket (the app's launch passes a fixed command line and picks the
// socket's name itself): record (history events appended to "<socket>.history", one JSON line each, and
// a trajectory recording in "<socket>.recording"), close_after_call, refuse_resume, never_answer,
// close_without_reply, wrong_pid, wrong_versions, wrong_driver_version, pid_overflow, duplicate_key, crlf,
// huge_reply, log (methods appended to "<socket>.log", "connection_closed" once close_after_call has shut
// a connection, and "stdin_closed" when the input ends), echo (every line sent back as it came: a
// baseline for benchmarks), hang_call and hang_end (no answer to tool calls or to the session end),
// ignore_stdin (keeps running when the input ends), exit_early (exits with code 2 at once), no_listen
// (never creates the socket), listen_late (creates it 11 s after it starts, past the app's own 10 s
// start-up, as a driver on a machine busy enough would), replaced_results (a file "<socket>.<tool>.json",
// looked up at each call, replaces that tool's reply on the pipe, as a driver breaking its contract would
// answer, without the runtime; other runs never touch the disk on a call). Sanitizer builds also know the
// planted faults of planted_faults.hpp.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "planted_faults.hpp"
#include "standin_runtime.hpp"
#include "support/json.hpp"
#include "support/json_exact.hpp"
#include "support/socket.hpp"
#include "support/uuid.hpp"

namespace {

using support::json::Value;

constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;

struct Settings {
  std::string socket_path;
  std::string host_bundle_id;
  bool embedded = false;
  bool liveness_stdin = false;
  std::string permission_mode = "standard";
  bool bypass_approvals = false;
  bool no_permissions_gate = false;
  std::set<std::string> scenario;
  // The per-request switches, looked up once.
  bool log = false;
  bool close_without_reply = false;
  bool never_answer = false;
  bool close_after_call = false;
  bool echo = false;
  bool hang_call = false;
  bool hang_end = false;
  bool replaced_results = false;

  bool has(const char* name) const { return scenario.contains(name); }
};

using ovro_driver_standin::StandInRuntime;

struct Sessions {
  std::mutex mutex;
  // Live resume credentials and the session each one resumes.
  std::map<std::string, std::string> credentials;
  // Live sessions: the public name each was begun for and its trusted session in the driver runtime.
  struct Live {
    std::string public_session;
    std::shared_ptr<StandInRuntime::Session> session;
  };
  std::map<std::string, Live> live;
};

// A new trusted session for a public name takes it over: the host starting again replaces its session,
// and the runtime binds a public name to one live session at a time. What was taken is released by the
// caller, outside the lock.
std::vector<std::shared_ptr<StandInRuntime::Session>> take_sessions_named(Sessions& table,
                                                                          const std::string& name) {
  std::vector<std::shared_ptr<StandInRuntime::Session>> taken;
  for (auto it = table.live.begin(); it != table.live.end();) {
    if (it->second.public_session == name) {
      taken.push_back(std::move(it->second.session));
      it = table.live.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

Settings settings;
std::unique_ptr<StandInRuntime> runtime;
Sessions sessions;
std::mutex log_mutex;

void add_scenario(const std::string& text) {
  std::string item;
  for (char c : text + ",") {
    if (c == ',' || c == '\n' || c == ' ' || c == '\r') {
      if (!item.empty()) {
        settings.scenario.insert(item);
      }
      item.clear();
    } else {
      item += c;
    }
  }
}

void log_method(const std::string& method) {
  if (!settings.log) {
    return;
  }
  std::lock_guard lock(log_mutex);
  std::ofstream(settings.socket_path + ".log", std::ios::app) << method << "\n";
}

constexpr std::string_view kReplyOk = R"({"ok":true,"result":)";

// The same text as writing {"ok":true,"result":...} whole, without copying the result into it.
std::string reply_ok(const Value& result) {
  std::string reply(kReplyOk);
  support::json::append_compact(reply, result);
  reply += '}';
  return reply;
}

// The reply around a result already written as text.
std::string reply_ok_text(std::string_view result) {
  std::string reply;
  reply.reserve(kReplyOk.size() + result.size() + 3);
  reply.append(kReplyOk).append(result) += '}';
  return reply;
}

std::string reply_error(const std::string& message) {
  return support::json::write_compact(Value{{"ok", false}, {"error", message}});
}

std::string metadata_reply() {
  bool wrong_versions = settings.has("wrong_versions");
  Value result = {
      {"driver_version", wrong_versions || settings.has("wrong_driver_version") ? "0.35.1" : "0.34.0"},
      {"contract_version", wrong_versions ? "0.7.0" : "0.8.0"},
      {"tools_list_schema_version", "1"},
      {"capability_version", "1"},
      {"mcp_protocol_version", "2025-06-18"},
      {"pid", settings.has("wrong_pid") ? ::getpid() + 1 : ::getpid()},
      {"embedded", settings.embedded},
      {"host_bundle_id", settings.host_bundle_id.empty() ? Value(nullptr) : Value(settings.host_bundle_id)}};
  if (settings.has("pid_overflow")) {
    result["pid"] = 4294967296ULL;
  }
  std::string line = reply_ok(result);
  if (settings.has("duplicate_key")) {
    line.insert(1, "\"ok\":true,");
  }
  return line;
}

// The file that replaces the tool's reply, read whole, when there is one.
std::optional<std::string> read_replaced_result(const std::string& tool) {
  std::ifstream file(settings.socket_path + "." + tool + ".json");
  if (!file.is_open()) {
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

std::string new_credential() {
  return "rc-" + support::uuid::v4_simple();
}

// One connection: requests in order, one reply line each. `bound` is the trusted session it carries.
void serve_connection(support::socket::Stream stream) {
  support::socket::LineReader reader(stream.fd());
  std::string bound;
  const char* ending = settings.has("crlf") ? "\r\n" : "\n";
  for (;;) {
    auto line = reader.read_line(kMaxRequestBytes);
    if (!line) {
      break;
    }
    if (settings.close_without_reply) {
      break;
    }
    if (settings.never_answer) {
      continue;
    }
    if (settings.echo) {
      if (!stream.write_all(*line + "\n")) {
        break;
      }
      continue;
    }
    // A call's arguments go on to the runtime as text: integers past 64 bits must reach it as written.
    auto request = support::json::parse_exact(*line);
    if (!request || !request->is_object() || !request->contains("method") ||
        !(*request)["method"].is_string()) {
      (void)stream.write_all(reply_error("malformed request") + ending);
      continue;
    }
    std::string method = (*request)["method"].get<std::string>();
    log_method(method);
    static const Value kNoArgs;
    auto args_it = request->find("args");
    const Value& args = args_it != request->end() ? *args_it : kNoArgs;
    std::string reply;
    bool close_after = false;
    if (method == "metadata") {
      if (settings.has("huge_reply")) {
        // A reply line that never ends within any sane limit; stop once the reader gives up.
        std::string chunk(1 << 20, 'x');
        (void)stream.write_all("{\"ok\":true,\"result\":\"");
        for (int i = 0; i < 100; ++i) {
          if (!stream.write_all(chunk)) {
            break;
          }
        }
        break;
      }
      reply = metadata_reply();
    } else if (method == "trusted_session_begin") {
      const std::string public_session =
          args.is_object() && args.contains("public_session") && args["public_session"].is_string()
              ? args["public_session"].get<std::string>()
              : std::string();
      {
        std::unique_lock lock(sessions.mutex);
        auto replaced = take_sessions_named(sessions, public_session);
        lock.unlock();
        for (auto& old : replaced) {
          runtime->end_session(std::move(old));
        }
      }
      auto session = runtime->begin_session(args);
      if (!session) {
        reply = reply_error(session.error());
      } else {
        std::lock_guard lock(sessions.mutex);
        bound = "session-" + support::uuid::v4_simple();
        sessions.live.emplace(bound, Sessions::Live{public_session, std::move(*session)});
        std::string credential = new_credential();
        sessions.credentials[credential] = bound;
        reply = reply_ok(Value{{"resume_credential", credential}, {"session", bound}});
      }
    } else if (method == "trusted_session_resume") {
      std::string presented =
          args.is_object() && args.contains("resume_credential") && args["resume_credential"].is_string()
              ? args["resume_credential"].get<std::string>()
              : std::string();
      std::lock_guard lock(sessions.mutex);
      auto it = sessions.credentials.find(presented);
      if (settings.has("refuse_resume") || it == sessions.credentials.end() ||
          !sessions.live.contains(it->second)) {
        reply = reply_error("resume credential unavailable or already used");
      } else {
        bound = it->second;
        sessions.credentials.erase(it);
        std::string credential = new_credential();
        sessions.credentials[credential] = bound;
        reply = reply_ok(Value{{"resume_credential", credential}, {"session", bound}});
      }
    } else if (method == "trusted_session_call") {
      std::shared_ptr<StandInRuntime::Session> session;
      {
        std::lock_guard lock(sessions.mutex);
        if (auto it = sessions.live.find(bound); !bound.empty() && it != sessions.live.end()) {
          session = it->second.session;
        }
      }
      if (settings.hang_call) {
        continue;
      }
      std::string name = request->value("name", std::string());
      std::optional<std::string> replaced;
      if (settings.replaced_results && session) {
        replaced = read_replaced_result(name);
      }
      if (!session) {
        reply = reply_error("no trusted session on this connection");
      } else if (replaced) {
        // A driver that breaks its contract, played at the pipe: the reply bypasses the runtime.
        reply = reply_ok_text(*replaced);
      } else if (!runtime->has_tool(name)) {
        reply = reply_error("unknown tool: " + name);
      } else {
        static const Value kEmptyArgs = Value::object();
        auto result = runtime->call(*session, name, args.is_null() ? kEmptyArgs : args);
        reply = result ? reply_ok_text(*result) : reply_error(result.error());
      }
      close_after = settings.close_after_call;
    } else if (method == "trusted_session_end") {
      if (settings.hang_end) {
        continue;
      }
      std::shared_ptr<StandInRuntime::Session> ended;
      {
        std::lock_guard lock(sessions.mutex);
        if (auto it = sessions.live.find(bound); it != sessions.live.end()) {
          ended = std::move(it->second.session);
          sessions.live.erase(it);
        }
      }
      runtime->end_session(std::move(ended));
      bound.clear();
      reply = reply_ok(Value(nullptr));
    } else if (method == "session_end") {
      reply = reply_ok(Value(nullptr));
    } else {
      reply = reply_error("unknown method: " + method);
    }
    reply += ending;
    if (!stream.write_all(reply)) {
      break;
    }
    if (close_after) {
      // Closing gracefully: the client sees the end of the stream, never a reset, whatever it sends next.
      ::shutdown(stream.fd(), SHUT_WR);
      log_method("connection_closed");
      while (reader.read_line(kMaxRequestBytes)) {
      }
      break;
    }
  }
}

// A socket left behind by a daemon that was killed refuses connections; it is taken over.
void remove_stale_socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED) {
    ::unlink(path.c_str());
  }
  if (fd >= 0) {
    ::close(fd);
  }
}

// The parent's liveness: the end of standard input means the app is gone or wants the daemon gone.
void watch_stdin() {
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  log_method("stdin_closed");
  if (settings.has("ignore_stdin")) {
    for (;;) {
      ::pause();
    }
  }
  ovro_driver_standin::plant_at_end(settings.scenario);
  ::unlink(settings.socket_path.c_str());
  // What the runtime recorded is finished before the process goes: the recording's session file and
  // the history writer's last lines.
  if (runtime) {
    runtime->shut_down();
  }
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check a normal exit runs; a leak in the driver core must still be reported.
  __lsan_do_leak_check();
#endif
  ::_exit(0);
}

void read_scenario_file(const std::string& path) {
  std::ifstream file(path);
  if (file) {
    std::stringstream text;
    text << file.rdbuf();
    add_scenario(text.str());
  }
}

int serve() {
  if (settings.socket_path.empty()) {
    std::fputs("ovro-driver: --socket is required\n", stderr);
    return 2;
  }
  read_scenario_file(settings.socket_path + ".scenario");
  read_scenario_file(
      (std::filesystem::path(settings.socket_path).parent_path() / "ovro-driver.scenario").string());
  settings.log = settings.has("log");
  settings.close_without_reply = settings.has("close_without_reply");
  settings.never_answer = settings.has("never_answer");
  settings.close_after_call = settings.has("close_after_call");
  settings.echo = settings.has("echo");
  settings.hang_call = settings.has("hang_call");
  settings.hang_end = settings.has("hang_end");
  settings.replaced_results = settings.has("replaced_results");
  if (settings.has("exit_early")) {
    return 2;
  }
  ovro_driver_standin::plant_at_start(settings.scenario);
  ovro_driver_standin::RuntimeSettings options;
  options.ceiling =
      settings.permission_mode == "unrestricted" ? ovro_driver_core::SessionPermissionMode::unrestricted
      : settings.permission_mode == "bounded"    ? ovro_driver_core::SessionPermissionMode::bounded
                                                 : ovro_driver_core::SessionPermissionMode::standard;
  options.risk_accepted = settings.bypass_approvals;
  options.host_confirms = settings.no_permissions_gate;
  if (settings.has("record")) {
    options.history_file = settings.socket_path + ".history";
    options.recording_dir = settings.socket_path + ".recording";
  }
  auto created = StandInRuntime::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "ovro-driver: %s\n", created.error().c_str());
    return 2;
  }
  runtime = std::move(*created);
  if (settings.has("no_listen")) {
    watch_stdin();
    return 0;
  }
  if (settings.has("listen_late")) {
    std::this_thread::sleep_for(std::chrono::seconds(11));
  }
  remove_stale_socket(settings.socket_path);
  auto listener = support::socket::Listener::bind(settings.socket_path, 0600);
  if (!listener) {
    std::fprintf(stderr, "ovro-driver: listen on %s: %s\n", settings.socket_path.c_str(),
                 listener.error().message().c_str());
    return 2;
  }
  if (settings.liveness_stdin) {
    std::thread(watch_stdin).detach();
  }
  for (;;) {
    auto stream = listener->accept();
    if (!stream) {
      return 1;
    }
    std::thread(serve_connection, std::move(*stream)).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "serve") {
    std::fputs("usage: ovro-driver serve --socket PATH [--embedded] [--host-bundle-id ID] ...\n", stderr);
    return 2;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (arg == "--socket") {
      settings.socket_path = value();
    } else if (arg == "--host-bundle-id") {
      settings.host_bundle_id = value();
    } else if (arg == "--embedded") {
      settings.embedded = true;
    } else if (arg == "--parent-liveness-stdio") {
      settings.liveness_stdin = true;
    } else if (arg == "--scenario") {
      add_scenario(value());
    } else if (arg == "--permission-mode") {
      settings.permission_mode = value();
    } else if (arg == "--dangerously-bypass-approvals") {
      settings.bypass_approvals = true;
    } else if (arg == "--no-permissions-gate") {
      settings.no_permissions_gate = true;
    } else if (arg == "--capability-manifest") {
      value();
    }
  }
  return serve();
}
