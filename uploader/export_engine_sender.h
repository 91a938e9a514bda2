// BatchSender: sends the export engine's statement batches to the central server's "exesql"
// on a thread of its own, so that reading the station's rows and building the next batch
// overlap with the centre's work on the current one.
//
// A pipeline of depth one. Start() hands a batch over only when none is in flight; Collect()
// waits for the batch in flight and gives its answer. The engine collects the answer to one
// batch before it starts the next, so batches still go one after another, each answered
// before the next is sent, and nothing follows a batch the centre rolled back. Answers and
// errors of the call (a lost connection: the exception the call threw) come back on the
// caller's thread, in Collect(), where the engine logs them. The destructor waits for a batch
// still in flight, so the central connection is never in use once the sender is gone.
//
//   BatchSender sender(central);
//   sender.Start(std::move(packet));      // returns at once
//   ... build the next batch ...
//   if (sender.Collect() == BatchSender::Answer::kRolledBack) ...   // waits
#pragma once

#include <future>

#include "remote/data_packet.h"
#include "uploader/remote_server.h"

namespace uploader {

class BatchSender {
 public:
  enum class Answer {
    kNone,        // no batch was in flight
    kAccepted,    // every statement ran and was committed
    kRolledBack,  // the centre answered "0": a statement failed, the batch was rolled back
  };

  explicit BatchSender(RemoteServer& central) : central_(central) {}
  ~BatchSender();
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;

  // Sends `packet` as the argument of "exesql" on the sender's thread. There must be no batch
  // in flight (Collect() first).
  void Start(remote::DataPacket packet);

  // Waits for the batch in flight and returns the centre's answer (kNone when none is in
  // flight). Rethrows the error of the call.
  Answer Collect();

  bool in_flight() const { return pending_.valid(); }

  // Seconds the caller spent waiting in Collect(), and seconds the batches were in flight
  // (from the start of the call to the centre's answer), summed over the batches.
  double wait_seconds() const { return wait_seconds_; }
  double central_seconds() const { return central_seconds_; }

 private:
  struct Outcome {
    Answer answer = Answer::kNone;
    double seconds = 0;
  };

  RemoteServer& central_;
  std::future<Outcome> pending_;
  double wait_seconds_ = 0;
  double central_seconds_ = 0;
};

}  // namespace uploader
