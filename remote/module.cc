// Module: default answers of the application-server requests and operation dispatch.
#include "remote/module.h"

#include "common/text_util.h"
#include "remote/data_packet_codec.h"

namespace remote {

namespace {

// Every default request ends here; the request name and provider are joined into the message the
// client receives.
[[noreturn]] void Refuse(std::string_view request) {
  throw RemoteError("this class does not serve the request '" + std::string(request) +
                    "' (it publishes no providers)");
}

}  // namespace

std::vector<std::string> Module::ProviderNames() {
  return {};
}

// No return statement is needed, because Refuse is declared noreturn.
GetRecordsResult Module::GetRecords(const GetRecordsRequest& request) {
  Refuse("GetRecords " + request.provider);
}

// Calls the virtual GetRecords, so a subclass that overrides only GetRecords still gets encoded
// output; the packet is cleared so the result does not carry the rows a second time.
GetRecordsResult Module::GetRecordsEncoded(const GetRecordsRequest& request,
                                           std::vector<uint8_t>& packet_out) {
  GetRecordsResult result = GetRecords(request);
  EncodePacket(result.packet, packet_out);
  result.packet = DataPacket();
  return result;
}

ApplyUpdatesResult Module::ApplyUpdates(const ApplyUpdatesRequest& request) {
  Refuse("ApplyUpdates " + request.provider);
}

std::vector<RequestParam> Module::GetParams(const std::string& provider, Variant&) {
  Refuse("GetParams " + provider);
}

Variant Module::DataRequest(const std::string& provider, const Variant&) {
  Refuse("DataRequest " + provider);
}

Variant Module::RowRequest(const std::string& provider, const DataPacket&, int, Variant&) {
  Refuse("RowRequest " + provider);
}

void Module::Execute(const std::string& provider, const std::string&, std::vector<RequestParam>&,
                     Variant&) {
  Refuse("Execute " + provider);
}

// A name already present, compared with EqualsIgnoreCase, is replaced in place and keeps its
// position; infos_ and ops_ stay parallel, with one index per operation. Dispatch ids are not
// checked for duplicates.
void Module::RegisterOperation(OperationInfo info, Operation op) {
  for (size_t i = 0; i < infos_.size(); ++i) {
    if (common::EqualsIgnoreCase(infos_[i].name, info.name)) {
      infos_[i] = std::move(info);
      ops_[i] = std::move(op);
      return;
    }
  }
  infos_.push_back(std::move(info));
  ops_.push_back(std::move(op));
}

// The search is linear and takes the first match, so with an empty name a dispid shared by two
// entries resolves to the earlier one.
std::vector<Variant> Module::Invoke(std::string_view name, int dispid,
                                    const std::vector<Variant>& in, const OperationInfo** found) {
  size_t index = infos_.size();
  for (size_t i = 0; i < infos_.size(); ++i) {
    bool match =
        name.empty() ? infos_[i].dispid == dispid : common::EqualsIgnoreCase(infos_[i].name, name);
    if (match) {
      index = i;
      break;
    }
  }
  if (index == infos_.size()) {
    if (name.empty())
      throw RemoteError("unknown operation with dispatch id " + std::to_string(dispid));
    throw RemoteError("unknown operation '" + std::string(name) + "'");
  }
  const OperationInfo& info = infos_[index];
  // found is set before the argument count is checked, so the caller learns which operation was
  // meant even when the call then throws.
  if (found != nullptr) *found = &info;
  if (static_cast<int>(in.size()) != info.in_count) {
    throw RemoteError("operation '" + info.name + "' takes " + std::to_string(info.in_count) +
                      " argument(s), " + std::to_string(in.size()) + " given");
  }
  // A negative out_count gives no out slots; the operation receives out already sized and fills it
  // in place.
  std::vector<Variant> out(info.out_count < 0 ? 0 : info.out_count);
  ops_[index](in, out);
  return out;
}

}  // namespace remote
