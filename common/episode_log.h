// EpisodeLog: one log line per episode of a repeated event, with a count, instead of one line
// per event.
//
//   common::EpisodeLog refusals(log);                  // log: void(std::string_view)
//   refusals.Note("refused connections: the server is busy", "from 10.0.0.7:40112");
//   ...
//   refusals.Flush();  // every little while, e.g. from a sweep timer
//
// The first event of a kind starts an episode and is logged at once with its detail (so the
// operator learns of it without delay). Further events of the same kind are only counted. An
// episode ends when no event of its kind came for `quiet` (default one second); Flush then logs
// one line with how many events the episode had in all and over how long, when there was more
// than one. A flood therefore costs two lines, however many connections it brings.
//
// Thread-safe: Note and Flush may be called from any thread. The log function is called with
// an internal lock held; it must not call back into the EpisodeLog.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace common {

class EpisodeLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EpisodeLog(std::function<void(std::string_view)> log,
                      Clock::duration quiet = std::chrono::seconds(1))
      : log_(std::move(log)), quiet_(quiet) {}

  // Counts `count` events of `kind`; logs "<kind> (<detail>); further ones are counted" when
  // they start an episode.
  void Note(std::string_view kind, std::string_view detail = {}, size_t count = 1,
            Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = episodes_.try_emplace(std::string(kind));
    Episode& e = it->second;
    if (fresh) {
      e.first = now;
      if (log_) {
        std::string line(kind);
        if (!detail.empty()) line += " (" + std::string(detail) + ")";
        log_(line + "; further ones are counted");
      }
    }
    e.count += count;
    e.last = now;
  }

  // Ends the episodes quiet for `quiet`, logging "<kind>: N in all over S s" for those with
  // more than one event.
  void Flush(Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mu_);
    for (auto it = episodes_.begin(); it != episodes_.end();) {
      const Episode& e = it->second;
      if (now - e.last < quiet_) {
        ++it;
        continue;
      }
      if (log_ && e.count > 1) {
        char span[32];
        std::snprintf(span, sizeof span, "%.1f",
                      std::chrono::duration<double>(e.last - e.first).count());
        log_(it->first + ": " + std::to_string(e.count) + " in all over " + span + " s");
      }
      it = episodes_.erase(it);
    }
  }

  // Episodes not yet ended (for tests and status).
  size_t open_episodes() const {
    std::lock_guard lock(mu_);
    return episodes_.size();
  }

 private:
  struct Episode {
    Clock::time_point first;
    Clock::time_point last;
    size_t count = 0;
  };

  std::function<void(std::string_view)> log_;
  Clock::duration quiet_;
  mutable std::mutex mu_;
  std::map<std::string, Episode> episodes_;
};

}  // namespace common
