/*
 * Keeps one lazily opened db::Connection behind a mutex. Every public call locks, and Execute and
 * Query first reopen through the opener when the connection is missing or no longer reports open,
 * so a dropped connection is replaced on the next statement.
 */
#include "appserver/host/host_connection.h"

namespace appserver {

HostConnection::HostConnection(Opener opener) : opener_(std::move(opener)) {
  if (!opener_) {
    opener_ = [](const std::string& s) { return db::Connection::Open(s); };
  }
}

void HostConnection::SetConnectionString(std::string connection_string) {
  std::lock_guard lock(mutex_);
  connection_.reset();
  connection_string_ = std::move(connection_string);
}

std::string HostConnection::connection_string() const {
  std::lock_guard lock(mutex_);
  return connection_string_;
}

// The caller holds mutex_. When the opener throws, connection_ stays null after the reset, so the
// next call tries again.
void HostConnection::ConnectLocked() {
  if (connection_ && connection_->IsOpen()) return;
  connection_.reset();
  connection_ = opener_(connection_string_);
  // Each newly opened connection gets the 10-second command time-out.
  connection_->SetCommandTimeout(kHostCommandTimeoutS);
}

void HostConnection::Connect() {
  std::lock_guard lock(mutex_);
  ConnectLocked();
}

void HostConnection::Disconnect() {
  std::lock_guard lock(mutex_);
  connection_.reset();
}

bool HostConnection::connected() const {
  std::lock_guard lock(mutex_);
  return connection_ && connection_->IsOpen();
}

int64_t HostConnection::Execute(std::string_view sql) {
  std::lock_guard lock(mutex_);
  ConnectLocked();
  return connection_->Execute(sql);
}

db::ResultSet HostConnection::Query(std::string_view sql) {
  std::lock_guard lock(mutex_);
  ConnectLocked();
  return connection_->Query(sql);
}

}  // namespace appserver
