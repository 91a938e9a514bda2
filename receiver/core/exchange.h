// The server side of one upload connection, run by the worker after the greeting "7000":
// request header, stop time, request code, date and length checks, body, test-unpack,
// extraction and the replies "8001", "8002", "8002", "0000" or "9999".
//
// Log-view lines go through `append_log` (the connection's slot view); log-file lines
// through common::WriteLevyhallLog. Every blocking socket call is watched through `watch`.
// Once `cancelled` is raised the exchange sends nothing more and returns at the next call;
// the work folder is emptied on every path that reached the body step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "receiver/core/service.h"

namespace receiver {

struct ExchangeContext {
  int socket = -1;
  std::string work_folder;  // absolute, with trailing "/"
  // The options in force: server_ip and file_path already filled in.
  const ServiceOptions* options = nullptr;
  std::atomic<int32_t>* watch = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::function<void(const std::string&)> append_log;
  std::function<void()> clear_log;
};

// Runs the exchange; errors not handled by the exchange itself propagate (the caller ends
// the connection without a further reply).
void RunExchange(const ExchangeContext& ctx);

// The destination folder of the extracted entries: the root folder (with a trailing "/"
// added when missing, so entries always land below it) followed by the sub-folder.
std::string DestinationFolder(const std::string& root, const std::string& sub_folder);

}  // namespace receiver
