#include <memory>
#include <string>

#include "support/curl_library.hpp"
#include "updater/transport.hpp"

namespace velkor_tarvo::updater {
namespace {

struct Transfer {
  const support::curl::Library* curl = nullptr;
  CURL* handle = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::stop_token stop;
  support::curl::HeadLineBound head_lines;
  bool head_delivered = false;
  bool stopped = false;

  bool deliver_head() {
    if (head_delivered) {
      return true;
    }
    head_delivered = true;
    long status = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    ResponseHead head{static_cast<int>(status), std::nullopt};
    if (length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    if (!(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Every line counts, a trailer's as much as a head's: libcurl keeps them all until the transfer ends.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  return transfer->head_lines.admit(bytes) ? bytes : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer->deliver_head()) {
    return 0;
  }
  if (!(*transfer->on_chunk)({reinterpret_cast<const std::uint8_t*>(data), bytes})) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stop.stop_requested()) {
    transfer->stopped = true;
    return 1;
  }
  return 0;
}

class HttpsTransport final : public UpdateTransport {
 public:
  GetOutcome get(const support::url::Url& address, const GetSettings& settings, const HeadHandler& on_head,
                 const ChunkHandler& on_chunk, std::stop_token stop) override {
    const auto* curl = support::curl::library();
    if (curl == nullptr) {
      return GetOutcome::unreachable;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl->easy_init(), curl->easy_cleanup);
    if (!handle) {
      return GetOutcome::unreachable;
    }
    Transfer transfer{curl, handle.get(), &on_head, &on_chunk, std::move(stop)};
    const std::string url(address.href());
    CURL* h = handle.get();
    curl->easy_setopt(h, CURLOPT_URL, url.c_str());
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl->easy_perform(h);
    if (transfer.stopped) {
      return GetOutcome::stopped;
    }
    long status = 0;
    curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
      return GetOutcome::unreachable;
    }
    if (code != CURLE_OK) {
      if (!transfer.head_delivered && !transfer.deliver_head()) {
        return GetOutcome::stopped;
      }
      return code == CURLE_PARTIAL_FILE ? GetOutcome::short_body : GetOutcome::broken;
    }
    // A reply without a body never reached the body callback.
    if (!transfer.deliver_head()) {
      return GetOutcome::stopped;
    }
    return GetOutcome::complete;
  }
};

}  // namespace

std::shared_ptr<UpdateTransport> make_https_transport() {
  return std::make_shared<HttpsTransport>();
}

}  // namespace velkor_tarvo::updater
