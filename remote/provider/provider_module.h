// A module that serves the application-server requests from a set of providers on one
// database connection.
//
//  - ProviderNames: the names of the shared set (UseSharedProviders) in its order, then those
//    of the providers added one by one, in the order they were added (catalogue order).
//  - GetRecords: the provider's Fetch (count -1 all, 0 fields only, n the first n rows); a
//    client statement replaces the provider's statement for the life of this module.
//  - ApplyUpdates: ApplyDelta (resolver.h) on the provider's current statement, inside the
//    provider's command time-out.
//  - GetParams: the provider's declared parameters with their default values.
//  - Execute: runs the command text (empty = the provider's current statement) with the
//    parameters, discarding rows. The text does not replace the provider's statement, so a
//    later fetch without a statement never repeats a command.
//  - DataRequest: the provider's data_request handler when configured; otherwise returns
//    an empty variant.
//  - RowRequest: re-reads one row of the provider's table, located by the row's values (the
//    packet `row` holds the fields and one row); returns a packet with the row's current
//    values, and its nested record sets when `request_type` has kRowRequestDetails. Fails
//    with "Record not found or changed by another user" when no row matches.
// An unknown provider fails with "Provider not found: <name>". While the connection is not
// open every request fails with db::Error carrying the connection's error (set with
// SetConnectionError; "The database connection is not open" otherwise).
// A transaction still open when the module is destroyed (OnDestroy or the destructor) is
// rolled back, so a client that went away mid-transaction leaves nothing behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/connection.h"
#include "remote/module.h"
#include "remote/provider/provider.h"

namespace remote::provider {

inline constexpr int kRowRequestDetails = 4;

// Provider configurations built once and shared, read-only, by every module of a class.
using SharedProviderSet = std::vector<std::shared_ptr<const ProviderConfig>>;

class ProviderModule : public Module {
 public:
  ProviderModule() = default;
  explicit ProviderModule(std::unique_ptr<db::Connection> connection);
  ~ProviderModule() override;

  // Takes the connection over (closed when the module goes).
  void SetConnection(std::unique_ptr<db::Connection> connection);
  // Uses a connection that the caller keeps alive for the module's life.
  void BorrowConnection(db::Connection* connection);
  // The message requests fail with while the connection is missing or closed.
  void SetConnectionError(std::string message) { connection_error_ = std::move(message); }
  // The connection, possibly null or closed.
  db::Connection* connection() const { return connection_; }

  Provider& AddProvider(ProviderConfig config);
  // Offers the providers of `set` without copying their configuration: a provider of the set
  // gets this module's state (a Provider) the first time a request names it. One set per
  // module; throws RemoteError when a name of the set is taken already or a set was given.
  void UseSharedProviders(std::shared_ptr<const SharedProviderSet> set);
  // Null when there is no provider of that name (ASCII case ignored). A provider of the shared
  // set gets its state here.
  Provider* FindProvider(std::string_view name);
  // Providers of the shared set whose state exists in this module.
  size_t SharedProvidersInUse() const { return shared_in_use_.size(); }

  void OnDestroy() override;
  // Interrupts the statement running on the connection (a client gone, the server stopping).
  void Interrupt() override;

  std::vector<std::string> ProviderNames() override;
  GetRecordsResult GetRecords(const GetRecordsRequest& request) override;
  // The provider's rows go from the database's row stream straight into the packet's bytes.
  GetRecordsResult GetRecordsEncoded(const GetRecordsRequest& request,
                                     std::vector<uint8_t>& packet_out) override;
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& request) override;
  std::vector<RequestParam> GetParams(const std::string& provider, Variant& owner_data) override;
  Variant DataRequest(const std::string& provider, const Variant& data) override;
  Variant RowRequest(const std::string& provider, const DataPacket& row, int request_type,
                     Variant& owner_data) override;
  void Execute(const std::string& provider, const std::string& command_text,
               std::vector<RequestParam>& params, Variant& owner_data) override;

 protected:
  // The open connection; throws db::Error when there is none.
  db::Connection& Database();
  // The provider of that name; throws RemoteError when there is none.
  Provider& Require(std::string_view name);
  // Rolls back a transaction left open on the connection; errors are swallowed.
  void RollbackOpenTransaction();

 private:
  std::unique_ptr<db::Connection> owned_;
  db::Connection* connection_ = nullptr;
  std::string connection_error_;
  std::vector<std::unique_ptr<Provider>> providers_;
  std::shared_ptr<const SharedProviderSet> shared_;
  std::vector<std::unique_ptr<Provider>> shared_in_use_;  // state of the set's providers used
};

}  // namespace remote::provider
