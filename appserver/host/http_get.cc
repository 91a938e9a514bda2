/*
 * Performs one HTTP GET through libcurl's easy interface and reduces the outcome to an HttpResult.
 * Each call makes its own handle and header list after a process-wide one-time init, limits the
 * request to http and https with no redirects and no signals, discards the body and marks new
 * sockets close-on-exec; then a transport error, a status of 400 or more, or success decides the
 * result.
 */
#include "appserver/host/http_get.h"

#include <curl/curl.h>

#include <mutex>

#include "common/process.h"

namespace appserver {

namespace {

size_t DropBody(char*, size_t size, size_t count, void*) {
  // Claiming every byte keeps the transfer going; returning less would end it with a write error.
  return size * count;
}

// libcurl leaves its sockets inheritable: mark each close-on-exec as it is made.
int MarkCloseOnExec(void*, curl_socket_t fd, curlsocktype) {
  common::SetCloseOnExec(fd);
  return CURL_SOCKOPT_OK;
}

void GlobalInitOnce() {
  static std::once_flag once;
  // curl_global_init must not run concurrently with itself, so it runs once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResult HttpGet(const std::string& url, const std::string& accept, long connect_timeout_ms,
                   long total_timeout_ms) {
  GlobalInitOnce();
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot create an HTTP request";
    return result;
  }
  char error[CURL_ERROR_SIZE] = {};
  const std::string header = "Accept: " + accept;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, MarkCloseOnExec);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  if (rc != CURLE_OK) {
    // The error buffer holds curl's detailed message when filled; otherwise the generic text for
    // the code.
    result.error = error[0] ? error : curl_easy_strerror(rc);
  } else if (result.status >= 400) {
    result.error = "HTTP status " + std::to_string(result.status);
  } else {
    result.ok = true;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace appserver
