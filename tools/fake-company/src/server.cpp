#include "fake_company/server.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "folder_relay.hpp"
#include "support/crypto.hpp"

namespace fake_company {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return h.value;
    }
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"Content-Type", "application/json"});
  reply.body = std::move(body);
  return reply;
}

Route relay_route(std::string_view endpoint, std::vector<Reply> replies) {
  return Route{"POST", "/hosted/desktop/" + std::string(endpoint), std::move(replies)};
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"Location", std::move(location)});
  reply.headers.push_back({"Content-Type", "text/plain"});
  reply.body = "moved";
  return reply;
}

std::vector<Route> update_routes(const UpdateSite& site) {
  std::vector<Route> routes;
  Reply manifest = Reply::json(200, site.manifest);
  routes.push_back(Route{"GET", std::string(kUpdateManifestPath), {manifest}});
  for (const auto& [path, bytes] : site.packages) {
    Reply package;
    package.headers.push_back({"Content-Type", "application/octet-stream"});
    package.body = bytes;
    package.mode = BodyMode::paced;
    package.chunk_size = site.chunk_size;
    package.chunk_delay = site.chunk_delay;
    routes.push_back(Route{"GET", path, {package}});
  }
  return routes;
}

namespace {

struct RouteState {
  Route route;
  std::size_t next = 0;
};

std::string random_hex(std::size_t bytes) {
  auto random = support::crypto::random_bytes(bytes);
  if (!random) {
    return std::string(bytes * 2, '0');
  }
  return support::crypto::to_hex(*random);
}

std::string hex_size(std::size_t size) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%zx", size);
  return std::string(text, static_cast<std::size_t>(length));
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// httplib builds two function-local statics on first use that its connection threads then share:
// the table of request methods (httplib::Server::parse_request_line, on the first request line a
// process parses) and the "0\r\n\r\n" that ends a chunked reply (its chunked writer, on the first
// chunked reply a process ends). Other threads read them past the statics' guards, whose check the
// thread sanitizer cannot see in Debian's uninstrumented library, so it takes the first reply's
// construction for a write racing the next one's read; the frames carry no name a suppression could
// give. Built by one chunked reply on a throwaway server that is stopped and joined before any
// server's connection threads start, both are built before them in the sanitizer's view, as they are
// in fact; they are never written again, so no report is hidden.
void build_httplib_statics_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      return;
    }
    std::thread listening([&server] { server.listen_after_bind(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(10));
    (void)client.Get("/");
    server.stop();
    listening.join();
  });
}

}  // namespace

struct Server::Impl {
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  std::string origin;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopping = false;
  Scenario scenario;
  std::vector<RouteState> routes;
  std::map<std::string, int> device_polls;
  std::vector<std::string> tokens;
  std::vector<RecordedRequest> log;
  std::function<void(const RecordedRequest&)> observer;
  std::vector<PacedReply> paced_ends;
  FolderRelay folder_relay;

  void load(Scenario next) {
    folder_relay.configure(next.folders);
    std::lock_guard lock(mutex);
    routes.clear();
    for (auto& route : next.routes) {
      routes.push_back(RouteState{std::move(route), 0});
    }
    next.routes.clear();
    scenario = std::move(next);
    device_polls.clear();
  }

  // Waits `duration` unless the server stops first; answers false when it stopped.
  bool pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
      return true;
    }
    std::unique_lock lock(mutex);
    return !stopped_cv.wait_for(lock, duration, [&] { return stopping; });
  }

  // Until `ready` holds; false when the server stops first.
  bool hold(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    while (!ready()) {
      if (stopped_cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopping; })) {
        return false;
      }
    }
    return true;
  }

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.target = req.target;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
        continue;
      }
      entry.headers.push_back({name, value});
    }
    entry.body = req.body;
    std::function<void(const RecordedRequest&)> notify;
    {
      std::lock_guard lock(mutex);
      log.push_back(entry);
      notify = observer;
    }
    if (notify) {
      notify(entry);
    }
    return entry;
  }

  std::optional<Reply> route_reply(const httplib::Request& req, const RecordedRequest& recorded) {
    std::function<Reply(const RecordedRequest&)> answer;
    {
      std::lock_guard lock(mutex);
      for (auto& state : routes) {
        if (state.route.method != req.method || state.route.path != req.path ||
            (state.route.replies.empty() && !state.route.answer)) {
          continue;
        }
        if (state.route.bearer &&
            (!req.has_header("Authorization") ||
             req.get_header_value("Authorization") != "Bearer " + *state.route.bearer)) {
          return Reply::json(401, R"({"error":"unauthorized"})");
        }
        if (state.route.answer) {
          answer = state.route.answer;
          break;
        }
        std::size_t index = std::min(state.next, state.route.replies.size() - 1);
        ++state.next;
        return state.route.replies[index];
      }
    }
    // Outside the lock: the answer may take its time while other requests are served.
    if (answer) {
      return answer(recorded);
    }
    return std::nullopt;
  }

  // `path`: the request's, noted with the end of a paced reply.
  void send(const Reply& reply, httplib::Response& res, const std::string& path = {}) {
    if (!pause(reply.delay) || (reply.held_until && !hold(reply.held_until))) {
      res.status = 503;
      return;
    }
    res.status = reply.status;
    std::string content_type;
    bool has_content_type = false;
    for (const auto& h : reply.headers) {
      if (same_name(h.name, "Content-Type")) {
        content_type = h.value;
        has_content_type = true;
        if (reply.mode != BodyMode::fixed) {
          continue;
        }
      }
      res.set_header(h.name.c_str(), h.value);
    }
    if (!has_content_type) {
      content_type = "application/octet-stream";
    }
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t chunk = std::max<std::size_t>(reply.chunk_size, 1);
    auto chunk_delay = reply.chunk_delay;
    switch (reply.mode) {
      case BodyMode::fixed:
        res.body = *body;
        break;
      case BodyMode::chunked:
        res.set_chunked_content_provider(
            content_type, [this, body, chunk, chunk_delay](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              if (offset > 0 && !pause(chunk_delay)) {
                return false;
              }
              std::size_t n = std::min(chunk, body->size() - offset);
              return sink.write(body->data() + offset, n);
            });
        break;
      case BodyMode::trailer_flood: {
        // Written by hand, as httplib's chunked writer ends its trailers itself.
        res.set_header("Transfer-Encoding", "chunked");
        auto start = std::make_shared<std::string>();
        if (!body->empty()) {
          *start += hex_size(body->size()) + "\r\n" + *body + "\r\n";
        }
        *start += "0\r\n";
        const auto line = std::make_shared<std::string>("X-Flood: " + std::string(1013, 'a') + "\r\n");
        res.set_content_provider(content_type, [this, start, line, cap = reply.trailer_bytes](
                                                   std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) {
            return sink.write(start->data(), start->size());
          }
          if (offset - start->size() >= cap) {
            const bool ended = sink.write("\r\n", 2);
            sink.done();
            return ended;
          }
          {
            std::lock_guard lock(mutex);
            if (stopping) {
              return false;
            }
          }
          return sink.write(line->data(), line->size());
        });
        break;
      }
      case BodyMode::paced:
      case BodyMode::truncated: {
        std::size_t announced =
            reply.announced_length.value_or(body->size() + (reply.mode == BodyMode::truncated));
        const bool paced = reply.mode == BodyMode::paced;
        res.set_content_provider(announced, content_type,
                                 [this, body, chunk, chunk_delay, paced, path](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= body->size()) {
                                     return false;  // hang up before the announced end
                                   }
                                   if (offset > 0 && !pause(chunk_delay)) {
                                     return false;
                                   }
                                   std::size_t n = std::min(chunk, body->size() - offset);
                                   const bool written = sink.write(body->data() + offset, n);
                                   if (paced && (!written || offset + n == body->size())) {
                                     std::lock_guard lock(mutex);
                                     paced_ends.push_back(PacedReply{path, written});
                                   }
                                   return written;
                                 });
        break;
      }
    }
  }

  void device_start(const httplib::Request& req, httplib::Response& res) {
    auto request = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("name") || !request.contains("platform")) {
      send(Reply::json(400, R"({"error":"invalid_request"})"), res);
      return;
    }
    std::string device_code = random_hex(16);
    nlohmann::json reply;
    {
      std::lock_guard lock(mutex);
      device_polls[device_code] = 0;
      reply = {{"device_code", device_code},
               {"user_code", scenario.device.user_code},
               {"verification_uri", origin + "/link?code=" + scenario.device.user_code},
               {"expires_in", scenario.device.expires_in},
               {"interval", scenario.device.interval}};
    }
    send(Reply::json(200, reply.dump()), res);
  }

  void device_token(const httplib::Request& req, httplib::Response& res) {
    auto request = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("device_code") || !request["device_code"].is_string()) {
      send(Reply::json(400, R"({"error":"invalid_request"})"), res);
      return;
    }
    std::string answer;
    int status = 200;
    {
      std::lock_guard lock(mutex);
      auto found = device_polls.find(request["device_code"].get<std::string>());
      if (found == device_polls.end()) {
        status = 400;
        answer = R"({"error":"expired_token"})";
      } else {
        int poll = ++found->second;
        if (poll <= scenario.device.busy_polls) {
          status = 429;
          answer = R"({"error":"slow_down"})";
        } else if (poll >= scenario.device.confirm_after_polls) {
          std::string token =
              scenario.device.access_token.value_or(std::string(kDeviceTokenPrefix) + random_hex(20));
          tokens.push_back(token);
          answer = nlohmann::json{{"status", "linked"}, {"access_token", token}}.dump();
        } else {
          answer = R"({"status":"pending","access_token":null})";
        }
      }
    }
    send(Reply::json(status, answer), res);
  }

  // The folder relay's three endpoints; any other path under "/hosted/" is the workspace API's.
  std::optional<Reply> folder_relay_reply(const httplib::Request& req) {
    auto authorization = req.has_header("Authorization")
                             ? std::optional<std::string>(req.get_header_value("Authorization"))
                             : std::nullopt;
    return folder_relay.handle(req.path, authorization, req.body);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const auto recorded = record(req);
    if (auto reply = route_reply(req, recorded)) {
      send(*reply, res, req.path);
      return;
    }
    if (req.method == "POST" && req.path == "/hosted/auth/device/start") {
      device_start(req, res);
    } else if (req.method == "POST" && req.path == "/hosted/auth/device/token") {
      device_token(req, res);
    } else if (req.method == "GET" && req.path == "/link") {
      Reply page;
      page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
      page.body =
          "<!doctype html><title>Link</title><p>Confirm this computer: " + req.get_param_value("code") +
          "</p>";
      send(page, res);
    } else if (auto folder_reply = req.method == "POST" ? folder_relay_reply(req) : std::nullopt) {
      send(*folder_reply, res);
    } else if (req.path.starts_with("/hosted/")) {
      // The workspace API: every call the console page may make is answered with what arrived.
      send(Reply::json(200, nlohmann::json{{"method", req.method}, {"target", req.target}}.dump()), res);
    } else {
      send(Reply::json(404, R"({"error":"not_found"})"), res);
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Scenario scenario, ServerOptions options) {
  build_httplib_statics_once();
  auto impl = std::make_unique<Impl>();
  if (options.tls) {
    auto https = std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(),
                                                      options.tls->private_key.c_str());
    if (!https->is_valid()) {
      return std::unexpected(std::string("cannot load the server certificate"));
    }
    impl->http = std::move(https);
  } else {
    impl->http = std::make_unique<httplib::Server>();
  }
  impl->load(std::move(scenario));
  Impl* raw = impl.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); };
  impl->http->Get(".*", handler);
  impl->http->Post(".*", handler);
  impl->http->Put(".*", handler);
  impl->http->Patch(".*", handler);
  impl->http->Delete(".*", handler);
  impl->http->Options(".*", handler);
  impl->http->set_keep_alive_timeout(1);
  impl->http->set_payload_max_length(64 * 1024 * 1024);

  int port = options.port == 0 ? impl->http->bind_to_any_port(options.host)
                               : (impl->http->bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) {
    return std::unexpected("cannot listen on " + options.host);
  }
  impl->port = port;
  std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  impl->origin = (options.tls ? "https://" : "http://") + host + ":" + std::to_string(port);
  impl->thread = std::thread([raw] { raw->http->listen_after_bind(); });
  // httplib's stop() does nothing until the loop runs, so a quick stop could otherwise hang the join.
  auto waited_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl->http->is_running() && std::chrono::steady_clock::now() < waited_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  if (!impl_) {
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped_cv.notify_all();
  impl_->folder_relay.stop();
  impl_->http->stop();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

int Server::port() const {
  return impl_->port;
}

std::string Server::origin() const {
  return impl_->origin;
}

void Server::set_scenario(Scenario scenario) {
  impl_->load(std::move(scenario));
}

void Server::add_route(Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert(impl_->routes.begin(), RouteState{std::move(route), 0});
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> Server::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> found;
  for (const auto& entry : impl_->log) {
    if (entry.path == path) {
      found.push_back(entry);
    }
  }
  return found;
}

std::vector<PacedReply> Server::paced_replies() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paced_ends;
}

std::vector<std::string> Server::issued_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens;
}

void Server::offer_folder_request(FolderRequest request) {
  impl_->folder_relay.offer(std::move(request));
}

std::vector<FolderCompletion> Server::folder_completions() const {
  return impl_->folder_relay.completions();
}

bool Server::wait_for_folder_completions(std::size_t count, std::chrono::milliseconds bound) const {
  return impl_->folder_relay.wait_for_completions(count, bound);
}

void Server::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

}  // namespace fake_company
