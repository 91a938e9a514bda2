// What the main window needs of the receiving service, as an interface so the window's
// logic can be driven against the real service or a stand-in.
#pragma once

#include "receiver/core/service.h"
#include "receiver/service_options.h"
#include "receiver/settings/service_settings.h"

namespace receiver {

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual StartResult Start(const ServiceOptions& options) = 0;
  virtual StopResult Stop() = 0;
  virtual void ForceStop() = 0;
  virtual bool IsListening() const = 0;
  virtual int ActiveCount() const = 0;
  virtual SlotTable Slots() const = 0;
};

// The real service behind the interface.
class ReceiverServiceControl final : public ServiceControl {
 public:
  explicit ReceiverServiceControl(ReceiverService& service) : service_(service) {}
  StartResult Start(const ServiceOptions& options) override { return service_.Start(options); }
  StopResult Stop() override { return service_.Stop(); }
  void ForceStop() override { service_.ForceStop(); }
  bool IsListening() const override { return service_.IsListening(); }
  int ActiveCount() const override { return service_.ActiveCount(); }
  SlotTable Slots() const override { return service_.Slots(); }

 private:
  ReceiverService& service_;
};

}  // namespace receiver
