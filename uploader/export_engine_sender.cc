#include "uploader/export_engine_sender.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "remote/variant.h"

namespace uploader {

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

BatchSender::~BatchSender() {
  // The batch in flight uses the central connection: let it finish. Its answer is not read
  // any more (the engine is leaving on an error of its own).
  if (pending_.valid()) pending_.wait();
}

void BatchSender::Start(remote::DataPacket packet) {
  if (pending_.valid()) throw std::logic_error("a statement batch is still in flight");
  pending_ = std::async(
      std::launch::async,
      [this, args = std::vector<remote::Variant>{remote::Variant(std::move(packet))}]() -> Outcome {
        const auto began = std::chrono::steady_clock::now();
        const std::string result = central_.CallForText("exesql", args);
        return {result == "0" ? Answer::kRolledBack : Answer::kAccepted, Since(began)};
      });
}

BatchSender::Answer BatchSender::Collect() {
  if (!pending_.valid()) return Answer::kNone;
  const auto began = std::chrono::steady_clock::now();
  std::future<Outcome> pending = std::move(pending_);
  pending.wait();
  wait_seconds_ += Since(began);
  const Outcome outcome = pending.get();  // rethrows the call's error
  central_seconds_ += outcome.seconds;
  return outcome.answer;
}

}  // namespace uploader
