#pragma once

// libcurl, loaded when the HTTPS layer is first wanted rather than by the dynamic linker at start:
// with the TLS, LDAP, SSH and RTMP libraries it pulls in it is the largest part of the app's own
// start-up cost, and nothing before the first window needs it. Its TLS set-up (global init) runs
// once, as part of the load, before anyone can use it.

#include <curl/curl.h>

#include <cstddef>

namespace support::curl {

// The lines of a reply's heads (interim ones included) and of its trailers, counted together: past
// this every client refuses the reply, so that a peer cannot make libcurl keep lines without end (it
// holds each one until the transfer ends).
inline constexpr std::size_t kReplyHeadLimit = 256 * 1024;

// One transfer's count of head and trailer lines, for a header callback: `admit` answers false for the
// line that would pass the bound, and the callback then refuses it (returns 0), ending the transfer.
class HeadLineBound {
 public:
  bool admit(std::size_t line_bytes) {
    if (line_bytes > kReplyHeadLimit - counted_) {
      return false;
    }
    counted_ += line_bytes;
    return true;
  }

 private:
  std::size_t counted_ = 0;
};

// The entry points the app uses, resolved from the loaded library.
struct Library {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Starts loading libcurl and setting up its TLS on a thread of its own, once per process; returns at
// once.
void load_in_background();

// The loaded library, waiting for a load in progress (or loading it here when none was started); null
// when libcurl cannot be loaded, which the log says once.
const Library* library();

}  // namespace support::curl
