// Counts of the transport server, kept in the process's metrics (common/metrics/metrics.h):
//
//   remote_requests_total{request,result}   requests served; request is the request kind
//                                           ("GetRecords", ...) or, for a call, the name the
//                                           class registered for the operation ("unknown"
//                                           when it has none); result "ok" or "error"
//   remote_request_seconds                  histogram of the time a request took to run
//   remote_request_bytes_total              bytes of requests received (decompressed)
//   remote_reply_bytes_total                bytes of replies sent (before compression)
//   remote_modules_open                     modules (sessions) that exist now
//   remote_refused_total{reason}            connections and requests refused by a limit
//
// The request counters of a session thread are looked up once per request name and thread,
// so a request costs a few atomic additions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/transport/message.h"

namespace remote::transport_metrics {

enum class Refusal {
  kNetwork,           // peer outside the allowed networks
  kBusy,              // max_modules sessions open
  kHandshakeTimeout,  // no complete hello in time
  kEvicted,           // oldest waiting connection closed to make room
  kBadHello,          // a hello that breaks the protocol
  kClass,             // class not available, not registered or not creatable
  kNoThread,          // no thread for the session
  kMemory,            // request refused: the in-flight memory budget is spent
  kElements,          // request refused: more elements than allowed
  kFrame,             // session closed for a frame that breaks the rules or a missed deadline
};

// Counting is on from the start; benchmarks turn it off to measure what it costs. While off,
// the functions below do nothing.
void SetCounting(bool on);
bool Counting();

void CountRefused(Refusal reason, uint64_t count = 1);

// One request served: what the trace says it was, whether it was answered with an error, how
// long it ran and its sizes.
void CountRequest(const RequestTrace& trace, bool ok, double seconds, size_t bytes_in,
                  size_t bytes_out);

// A module was created (+1) or destroyed (-1).
void CountModule(int change);

}  // namespace remote::transport_metrics
