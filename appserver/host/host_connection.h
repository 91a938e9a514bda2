// The host's own database connection and its query (the main window's connection and query),
// separate from the modules' connections.
//
// The connection string is set once at start-up; Connect() opens it on demand and keeps it
// open until Disconnect(). Statements run with a command time-out of 10 seconds. Every method
// may be called from any thread; calls are serialised (a backup and an upgrade never use the
// connection at once).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "database/connection.h"

namespace appserver {

inline constexpr int kHostCommandTimeoutS = 10;

class HostConnection {
 public:
  using Opener = std::function<std::unique_ptr<db::Connection>(const std::string&)>;

  // `opener` opens a connection string (default: db::Connection::Open with its default
  // connect time-out).
  explicit HostConnection(Opener opener = {});

  // Sets the connection string used by later connects; disconnects first.
  void SetConnectionString(std::string connection_string);
  std::string connection_string() const;

  // Opens the connection unless it is open; throws db::Error.
  void Connect();
  void Disconnect();
  bool connected() const;

  // Run on the connection, connecting first when needed; throw db::Error.
  int64_t Execute(std::string_view sql);
  db::ResultSet Query(std::string_view sql);

 private:
  void ConnectLocked();

  Opener opener_;
  mutable std::mutex mutex_;
  std::string connection_string_;
  std::unique_ptr<db::Connection> connection_;
};

}  // namespace appserver
