#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_company/certificates.hpp"

namespace fake_company {

// The token-kind prefix of the device tokens this server issues.
inline constexpr std::string_view kDeviceTokenPrefix = "vd_";

struct Header {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<Header> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class BodyMode {
  fixed,      // Content-Length, then the whole body
  chunked,    // chunked transfer coding, chunk_size bytes a chunk
  truncated,  // announces announced_length (default: the body's length + 1), sends the body, then hangs up
  paced,      // Content-Length (announced_length when set), then the body chunk_size bytes a chunk
  // Chunked: the body as one chunk, the last chunk, then trailer lines of 1 KiB until trailer_bytes went
  // out or the client hung up (a server that never ends its trailers, up to what a test can afford).
  trailer_flood,
};

struct Reply {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  BodyMode mode = BodyMode::fixed;
  std::size_t chunk_size = 4096;
  std::optional<std::size_t> announced_length;
  std::size_t trailer_bytes = 0;             // trailer_flood
  std::chrono::milliseconds delay{0};        // before the head
  std::chrono::milliseconds chunk_delay{0};  // before each chunk after the first (chunked, truncated)
  // Set: the head also waits until this holds (or the server stops), for a reply that must come after
  // something the test does.
  std::function<bool()> held_until;

  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
};

// The replies to one method and path, given in turn; the last one keeps being given.
struct Route {
  std::string method;
  std::string path;
  std::vector<Reply> replies;
  // Set: a request without "Authorization: Bearer <bearer>" is answered 401 instead, as a company
  // answers a key it does not know (and takes no reply from the list).
  std::optional<std::string> bearer;
  // Set: each request is answered by it instead of `replies`, for a company a test models with state.
  // Called on the request's own server thread, outside the server's lock, and run to its end even when
  // the client hung up meanwhile, as a company acts on a request whose bytes arrived.
  std::function<Reply(const RecordedRequest&)> answer;
};

// The desktop relay's endpoint ("poll", "files/poll", …): a POST route under "/hosted/desktop/".
Route relay_route(std::string_view endpoint, std::vector<Reply> replies);

// The built-in device authorization.
struct DeviceLinkScenario {
  // The token request that answers "linked", counting from 1; the ones before answer "pending".
  int confirm_after_polls = 1;
  // The first token requests answered 429 instead (they count as polls).
  int busy_polls = 0;
  std::uint64_t expires_in = 600;
  std::uint64_t interval = 5;
  std::string user_code = "WXYZ-2345";
  // The token issued; a random one with kDeviceTokenPrefix when absent.
  std::optional<std::string> access_token;
};

// The folder relay ("files/pair", "files/poll", "files/completed" under "/hosted/desktop/"). Pairing
// issues this identity to any pairing code; a poll must carry its token, is answered with the next
// queued request or, with none queued, held up to `idle_hold` (and the poll's own wait_ms).
struct FolderRelayScenario {
  bool enabled = true;
  std::string origin = "https://localhost";
  std::string company_id = "co-fake";
  std::string worker_id = "wk-00000000000000000000000000000001";
  std::string device_id = "dc-00000000000000000000000000000001";
  std::string device_token = "vr-fakefakefakefakefakefakefakefakefakefakefakefake";
  std::chrono::milliseconds idle_hold{20'000};
};

// One request the company asks of the shared folders.
struct FolderRequest {
  std::string id;
  std::string action;     // "list", "read" or "search"
  std::string arguments;  // the arguments' JSON text
};

// What "files/completed" brought back for one request.
struct FolderCompletion {
  std::string request_id;
  bool success = false;
  std::string raw_json;
};

struct Scenario {
  DeviceLinkScenario device;
  FolderRelayScenario folders;
  // Checked before the built-in behaviour, in order.
  std::vector<Route> routes;
};

// {"device": {...DeviceLinkScenario keys...}, "folders": {...FolderRelayScenario keys, "idle_hold_ms"},
// "routes": [{"method", "path", "bearer", "replies": [{"status",
// "headers": {name: value}, "body" | "body_size", "mode", "chunk_size", "announced_length",
// "delay_ms", "chunk_delay_ms"}]}]}
std::expected<Scenario, std::string> scenario_from_json(std::string_view text);

// Update mode: the maker's update server, with the release manifest at "/downloads/updates/latest.json"
// and each package at its own path, sent paced so that a client sees its progress.
inline constexpr std::string_view kUpdateManifestPath = "/downloads/updates/latest.json";

struct UpdateSite {
  std::string manifest;
  std::vector<std::pair<std::string, std::string>> packages;  // path, bytes
  std::size_t chunk_size = 4096;
  std::chrono::milliseconds chunk_delay{0};
};

std::vector<Route> update_routes(const UpdateSite& site);

// How a paced reply ended: its request's path, and whether its last byte was written (false: the
// client hung up first).
struct PacedReply {
  std::string path;
  bool complete = false;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  std::optional<TlsFiles> tls;
};

class Server {
 public:
  static std::expected<std::unique_ptr<Server>, std::string> start(Scenario scenario = {},
                                                                   ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Ends every stalled reply and stops listening. Safe to call twice.
  void stop();

  int port() const;
  // "http://127.0.0.1:PORT" or "https://…"; no trailing "/".
  std::string origin() const;

  void set_scenario(Scenario scenario);
  // Ahead of the routes already there.
  void add_route(Route route);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::vector<std::string> issued_tokens() const;
  // Each paced reply that ended, in the order they ended.
  std::vector<PacedReply> paced_replies() const;

  // Queues a request for the next folder poll; a held poll is answered with it at once.
  void offer_folder_request(FolderRequest request);
  std::vector<FolderCompletion> folder_completions() const;
  // Waits (bounded) until `count` completions arrived.
  bool wait_for_folder_completions(std::size_t count, std::chrono::milliseconds bound) const;
  // Called for every request as it is recorded, on the server's thread.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_company
