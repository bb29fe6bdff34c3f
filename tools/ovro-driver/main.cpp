// The stand-in driver: "ovro-driver serve --embedded --socket PATH ..." listens on PATH and answers the
// daemon pipe protocol: metadata, trusted sessions with rotating resume credentials, tool calls from a
// fixed table of results, and session ends. It exits when its standard input ends.
//
// Tests make it misbehave with "--scenario a,b" or a file "<socket>.scenario" (the app's launch
// passes a fixed command line): close_after_call, refuse_resume, never_answer, close_without_reply,
// wrong_pid, wrong_versions, wrong_driver_version, pid_overflow, duplicate_key, crlf, huge_reply,
// log (methods appended to "<socket>.log", and "stdin_closed" when the input ends), echo (every line
// sent back as it came: a baseline for benchmarks), hang_call and hang_end (no answer to tool calls
// or to the session end), ignore_stdin (keeps running when the input ends), exit_early (exits with
// code 2 at once), no_listen (never creates the socket). A file "<socket>.<tool>.json" replaces
// that tool's result.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"
#include "support/socket.hpp"
#include "support/uuid.hpp"
#include "tool_results.hpp"

namespace {

using support::json::Value;

constexpr std::size_t kMaxRequestBytes = 64u * 1024 * 1024;

struct Settings {
  std::string socket_path;
  std::string host_bundle_id;
  bool embedded = false;
  bool liveness_stdin = false;
  std::set<std::string> scenario;
  // The per-request switches, looked up once.
  bool log = false;
  bool close_without_reply = false;
  bool never_answer = false;
  bool close_after_call = false;
  bool echo = false;
  bool hang_call = false;
  bool hang_end = false;

  bool has(const char* name) const { return scenario.contains(name); }
};

struct Sessions {
  std::mutex mutex;
  // Live resume credentials and the session each one resumes.
  std::map<std::string, std::string> credentials;
  std::set<std::string> live;
};

Settings settings;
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

std::string reply_ok(const Value& result) {
  return support::json::write_compact(Value{{"ok", true}, {"result", result}});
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

// The tool results are fixed, so their reply lines are written once.
const std::map<std::string, std::string>& call_replies() {
  static const auto replies = [] {
    std::map<std::string, std::string> built;
    for (const auto& name : ovro_driver_standin::tool_names()) {
      built[name] = reply_ok(*ovro_driver_standin::tool_result(name));
    }
    return built;
  }();
  return replies;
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
    auto request = support::json::parse(*line);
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
      if (!args.is_object() || !args.contains("public_session") || !args["public_session"].is_string()) {
        reply = reply_error("trusted session options are invalid");
      } else {
        std::lock_guard lock(sessions.mutex);
        bound = "session-" + support::uuid::v4_simple();
        sessions.live.insert(bound);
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
      bool live;
      {
        std::lock_guard lock(sessions.mutex);
        live = !bound.empty() && sessions.live.contains(bound);
      }
      if (settings.hang_call) {
        continue;
      }
      std::string name = request->value("name", std::string());
      auto cached = call_replies().find(name);
      std::ifstream replaced(settings.socket_path + "." + name + ".json");
      if (!live) {
        reply = reply_error("no trusted session on this connection");
      } else if (replaced) {
        std::stringstream text;
        text << replaced.rdbuf();
        reply = "{\"ok\":true,\"result\":" + text.str() + "}";
      } else if (cached == call_replies().end()) {
        reply = reply_error("unknown tool: " + name);
      } else {
        reply = cached->second;
      }
      close_after = settings.close_after_call;
    } else if (method == "trusted_session_end") {
      if (settings.hang_end) {
        continue;
      }
      std::lock_guard lock(sessions.mutex);
      sessions.live.erase(bound);
      bound.clear();
      reply = reply_ok(Value(nullptr));
    } else if (method == "session_end") {
      reply = reply_ok(Value(nullptr));
    } else {
      reply = reply_error("unknown method: " + method);
    }
    if (!stream.write_all(reply + ending)) {
      break;
    }
    if (close_after) {
      // Closing gracefully: the client sees the end of the stream, never a reset, whatever it sends next.
      ::shutdown(stream.fd(), SHUT_WR);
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
  ::unlink(settings.socket_path.c_str());
  ::_exit(0);
}

int serve() {
  if (settings.socket_path.empty()) {
    std::fputs("ovro-driver: --socket is required\n", stderr);
    return 2;
  }
  std::ifstream scenario_file(settings.socket_path + ".scenario");
  if (scenario_file) {
    std::stringstream text;
    text << scenario_file.rdbuf();
    add_scenario(text.str());
  }
  settings.log = settings.has("log");
  settings.close_without_reply = settings.has("close_without_reply");
  settings.never_answer = settings.has("never_answer");
  settings.close_after_call = settings.has("close_after_call");
  settings.echo = settings.has("echo");
  settings.hang_call = settings.has("hang_call");
  settings.hang_end = settings.has("hang_end");
  if (settings.has("exit_early")) {
    return 2;
  }
  if (settings.has("no_listen")) {
    watch_stdin();
    return 0;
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
    } else if (arg == "--permission-mode" || arg == "--capability-manifest") {
      value();
    }
  }
  return serve();
}
