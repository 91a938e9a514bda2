/*
 * Drives libpq's asynchronous interface for ConnectionImpl. Commands are sent with PQsendQuery or
 * PQsendQueryParams, Flush pushes out buffered output, and NextResult and DrainResults wait on the
 * socket through WaitSocket until each result is ready. WaitSocket is also where the command
 * time-out acts: once deadline_ passes it sends a cancel and allows kCancelGrace for an answer,
 * then closes the connection and throws TimeoutError. ThrowResultError turns server errors into
 * Error or TimeoutError, using the timed_out_ and interrupted_ flags to tell a cancelled statement
 * from other failures. LostConnection reports failures of libpq itself.
 */
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "database/postgres/postgres_internal.h"

namespace db::postgres::internal {

namespace {

// How long the server may take to answer a cancel before the connection is given up.
constexpr auto kCancelGrace = std::chrono::seconds(10);

}  // namespace

// libpq send calls return 0 when the command could not be queued, and that is reported as a lost
// connection.
void ConnectionImpl::Sent(int ok) {
  if (!ok) LostConnection();
}

// Always throws. The message depends on whether libpq still sees the connection as OK: if it does,
// the failure is reported as a plain server error instead of a lost connection.
void ConnectionImpl::LostConnection() {
  std::string msg = conn_ ? PQerrorMessage(conn_) : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (conn_ && PQstatus(conn_) != CONNECTION_OK) {
    throw Error("the connection to the PostgreSQL server " + params_.server + " was lost: " + msg);
  }
  throw Error("PostgreSQL server " + params_.server + ": " + msg);
}

// cancel_mutex_ keeps this cancel request from overlapping with the release of cancel_ in
// WaitSocket. PQcancel writes its own failure text into err, and that text goes unused.
void ConnectionImpl::CancelRunning() {
  std::lock_guard lock(cancel_mutex_);
  if (!cancel_) return;
  char err[256];
  PQcancel(cancel_, err, sizeof err);
}

// poll always asks for POLLIN, even when waiting to write, so input that libpq must consume while
// a flush is blocked still wakes the loop. The function returns after any event, leaving the
// caller to retry its libpq call.
void ConnectionImpl::WaitSocket(bool write) {
  const int fd = PQsocket(conn_);
  if (fd < 0) LostConnection();
  while (true) {
    int timeout_ms = -1;
    if (deadline_active_) {
      auto now = Clock::now();
      // The first expiry sends a cancel and moves deadline_ on by kCancelGrace. Expiry a second
      // time, with the cancel already sent, closes the connection.
      if (!cancel_sent_ && now >= deadline_) {
        // The command ran out of time: ask the server to stop it and wait for its answer.
        cancel_sent_ = true;
        timed_out_ = true;
        CancelRunning();
        deadline_ = now + kCancelGrace;
      } else if (cancel_sent_ && now >= deadline_) {
        // After PQfinish, conn_ is null and cancel_ is freed under the lock, so a concurrent
        // CancelRunning finds nothing to cancel.
        PQfinish(conn_);
        conn_ = nullptr;
        {
          std::lock_guard lock(cancel_mutex_);
          PQfreeCancel(cancel_);
          cancel_ = nullptr;
        }
        ResetCaches();
        throw TimeoutError("Query timeout expired: the PostgreSQL server " + params_.server +
                           " did not answer after the statement was cancelled at the command "
                           "time-out of " +
                           std::to_string(command_timeout_) + " s; the connection was closed");
      }
      // duration_cast truncates, so 1 ms is added so that poll does not wake just before the
      // deadline. For example, 2.7 ms left gives 2 + 1 = 3 ms. A deadline already passed gives 0,
      // so the next pass of the loop handles it at once.
      timeout_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count() +
          1);
      if (timeout_ms < 0) timeout_ms = 0;
    }
    pollfd pfd{fd, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
    int n = ::poll(&pfd, 1, timeout_ms);
    // A signal interrupted the poll before anything happened, so the wait is retried with a
    // freshly computed timeout.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(std::string("waiting for the PostgreSQL server: ") + strerror(errno));
    if (n > 0) {
      if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) {
        if (!PQconsumeInput(conn_)) LostConnection();
        // When progress_restarts_deadline_ is set, any input from the server restarts the
        // time-out, so steady streaming does not count as one long wait.
        if (progress_restarts_deadline_) RestartDeadline();
      }
      return;
    }
  }
}

void ConnectionImpl::Flush() {
  while (true) {
    // PQflush returns 1 while output remains queued, so the loop waits for writability until it
    // returns 0.
    int r = PQflush(conn_);
    if (r == 0) return;
    if (r < 0) LostConnection();
    WaitSocket(true);
  }
}

// PQisBusy turns false once a whole result, or the end of results, is available, so PQgetResult
// will not block. A null result marks the end of the command's results.
Result ConnectionImpl::NextResult() {
  while (PQisBusy(conn_)) WaitSocket(false);
  return Result(PQgetResult(conn_));
}

// Uses the primary message field when it is present and non-empty, otherwise the connection's
// error text. Any detail field is appended in parentheses, and trailing newlines and blanks are
// trimmed.
std::string ConnectionImpl::ErrorText(const PGresult* r) const {
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  std::string msg = primary ? primary : PQresultErrorMessage(r);
  if (primary == nullptr || *primary == 0) msg = PQerrorMessage(conn_);
  if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) {
    msg += " (" + std::string(detail) + ")";
  }
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

void ConnectionImpl::ThrowResultError(const PGresult* r, const std::string& where) {
  // SQLSTATE 57014 (query_canceled) and 55P03 (lock_not_available) count as cancellations.
  // interrupted_ takes precedence, and timed_out_ is cleared so that the next, unrelated error is
  // not reported as a time-out.
  if (r && (IsState(r, "57014") || IsState(r, "55P03"))) {
    if (interrupted_.load(std::memory_order_acquire)) throw Error(kInterruptedMessage);
    if (timed_out_) {
      timed_out_ = false;
      throw TimeoutError(
          "Query timeout expired: the statement (or its wait for a lock) ran longer than the "
          "command time-out of " +
          std::to_string(command_timeout_) + " s and was cancelled");
    }
  }
  std::string msg = r ? ErrorText(r) : std::string(PQerrorMessage(conn_));
  if (!where.empty()) msg += " (" + where + ")";
  // When the server has left the transaction in the failed state, the message says so and tells
  // the caller to roll back.
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
    msg += "; the transaction was rolled back: roll it back on this connection to go on";
  }
  throw Error(msg);
}

// Reads every result of the command before returning, so the connection is free for the next one.
// Only the first error is thrown, after the loop, and only the first tuple result is kept; COPY
// results throw at once.
Result ConnectionImpl::DrainResults() {
  Result first_error;
  Result tuples;
  while (Result r = NextResult()) {
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_FATAL_ERROR) {
      if (!first_error) first_error = std::move(r);
    } else if (status == PGRES_TUPLES_OK && !tuples) {
      tuples = std::move(r);
    } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      throw Error("COPY is not supported on this connection");
    }
  }
  if (first_error) ThrowResultError(first_error.get());
  return tuples;
}

// The simple-query protocol lets one text carry several statements; any rows they return are
// dropped.
void ConnectionImpl::ExecSimple(const std::string& sql) {
  Sent(PQsendQuery(conn_, sql.c_str()));
  Flush();
  DrainResults();
}

// All parameters travel as text with server-inferred types (null type, length and format arrays),
// and results are requested in text format (0) for ReadText. ptrs borrows the buffers of values
// for the length of the call, so none can be sent as SQL NULL this way.
Result ConnectionImpl::ExecParams(const std::string& sql, const std::vector<std::string>& values) {
  std::vector<const char*> ptrs;
  for (const std::string& v : values) ptrs.push_back(v.c_str());
  Sent(PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(ptrs.size()), nullptr, ptrs.data(),
                         nullptr, nullptr, 0));
  Flush();
  return DrainResults();
}

}  // namespace db::postgres::internal
