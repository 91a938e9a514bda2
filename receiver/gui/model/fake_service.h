// Test helper: a stand-in for the receiving service behind ServiceControl.
#pragma once

#include <string>

#include "receiver/gui/model/service_control.h"

namespace receiver::testing {

// A stand-in for the service: records starts and stops, answers from its fields.
class FakeService final : public ServiceControl {
 public:
  StartResult Start(const ServiceOptions& options) override {
    ++starts;
    last_options = options;
    if (!start_message.empty()) return {false, start_message};
    listening = true;
    return {true, ""};
  }
  StopResult Stop() override {
    ++stops;
    if (!listening) return StopResult::kNotListening;
    if (active > 0) return StopResult::kConnectionsActive;
    listening = false;
    return StopResult::kStopped;
  }
  void ForceStop() override {
    ++force_stops;
    listening = false;
    active = 0;
    for (auto& s : slot_table) s.in_use = false;
  }
  bool IsListening() const override { return listening; }
  int ActiveCount() const override { return active; }
  SlotTable Slots() const override { return slot_table; }

  bool listening = false;
  int active = 0;
  SlotTable slot_table{};
  std::string start_message;
  int starts = 0, stops = 0, force_stops = 0;
  ServiceOptions last_options;
};

}  // namespace receiver::testing
