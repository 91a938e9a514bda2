// ServingLink: the serving process's end of the socket server's link.
//
// A program that serves classes (Ledgerwell, dataserver) starts one beside its transport
// Server. The link connects to the socket server (options.link_path), announces the classes,
// and passes every connection handed over to Server::Adopt, then answers "taken". When the
// socket server is not there, or goes away, the link tries again every reconnect_ms, so the
// order in which the two are started does not matter.
//
// Automation mode (the process was started by the socket server for a client): once it has
// served a connection, the process ends as soon as it has had no open connection for
// linger_ms (default 0: when the last module is released); when no connection reaches it
// within first_client_ms it ends too. Ending means: the link is closed first (connections
// handed over but not yet taken go back to the socket server, which passes them on), then
// on_end runs (default: SIGTERM to this process, which the programs already handle as their
// stop).
//
// Threads: one thread of its own; Stop() (or the destructor) ends it. The server passed in
// must outlive the link and be started before Start().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "remote/registry.h"
#include "remote/transport/server.h"

namespace remote::sockserv {

// The serving options of a program's command line:
//   --automation        started by the socket server: no own listener, announce, end after
//                       the last client (implies --sockserv)
//   --sockserv[=PATH]   announce the classes to the socket server (link PATH, default
//                       DefaultLinkPath()) and take connections from it
//   --no-listen         do not listen on a port of its own (only with --sockserv)
//   --linger MS         automation mode: time without clients before the process ends
struct ServingMode {
  bool sockserv = false;
  bool automation = false;
  bool listen = true;
  std::optional<int> linger_ms;
  std::string link_path;  // empty: DefaultLinkPath()
};

// Consumes args[i] (and its value) when it is one of the options above; returns false when
// it is not. Throws std::invalid_argument on a bad value or a missing one.
bool ParseServingOption(const std::vector<std::string>& args, size_t& i, ServingMode& mode);
// Help lines for the options above.
std::string ServingUsage();

struct ServingOptions {
  std::string link_path;  // empty: DefaultLinkPath()
  bool automation = false;
  int linger_ms = 0;
  int first_client_ms = 30000;
  int reconnect_ms = 1000;
  std::function<void(std::string_view)> log;  // null: standard error
  std::function<void()> on_end;               // null: SIGTERM to this process
};

ServingOptions ServingOptionsFor(const ServingMode& mode);

class ServingLink {
 public:
  ServingLink(Server& server, std::vector<ClassInfo> classes, ServingOptions options);
  ~ServingLink();  // Stop()
  ServingLink(const ServingLink&) = delete;
  ServingLink& operator=(const ServingLink&) = delete;

  void Start();
  void Stop();

  // Connections taken from the socket server so far.
  uint64_t taken() const { return taken_; }
  // True while connected to the socket server with the classes announced.
  bool announced() const { return announced_; }

 private:
  void Run();
  // Serves one link connection until it closes, Stop() or the automation end; returns true
  // when the process is to end.
  bool ServeLink(int link);
  bool IdleEnd();
  void Log(const std::string& line);

  Server& server_;
  std::vector<ClassInfo> classes_;
  ServingOptions opt_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> announced_{false};
  std::atomic<uint64_t> taken_{0};
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
};

// Starts a link for `server` when `mode` asks for one (null otherwise): what a program's
// main adds after starting its server.
std::unique_ptr<ServingLink> StartServingLink(const ServingMode& mode, Server& server,
                                              std::vector<ClassInfo> classes,
                                              std::function<void(std::string_view)> log = {});

}  // namespace remote::sockserv
