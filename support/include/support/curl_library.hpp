#pragma once

// libcurl, loaded when the HTTPS layer is first wanted rather than by the dynamic linker at start:
// with the TLS, LDAP, SSH and RTMP libraries it pulls in it is the largest part of the app's own
// start-up cost, and nothing before the first window needs it. Its TLS set-up (global init) runs
// once, as part of the load, before anyone can use it.

#include <curl/curl.h>

namespace support::curl {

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
