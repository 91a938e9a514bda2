// The application-server requests served from providers.
#include "remote/provider/provider_module.h"

#include "common/text_util.h"
#include "remote/provider/record_set.h"
#include "remote/provider/resolver.h"
#include "remote/provider/sql_text.h"

namespace remote::provider {

ProviderModule::ProviderModule(std::unique_ptr<db::Connection> connection) {
  // This delegates to SetConnection, so owned_ and connection_ are set the same way as in a later
  // call.
  SetConnection(std::move(connection));
}

ProviderModule::~ProviderModule() {
  // The destructor also rolls back, which covers a module destroyed without OnDestroy.
  RollbackOpenTransaction();
}

void ProviderModule::Interrupt() {
  // The connection is set before the module serves its first call and stays until OnDestroy,
  // which the server runs only after it has stopped interrupting the module.
  if (connection_ != nullptr) connection_->Interrupt();
}

void ProviderModule::SetConnection(std::unique_ptr<db::Connection> connection) {
  // Assigning owned_ destroys any connection owned before. connection_ mirrors the new pointer and
  // is null when null is given.
  owned_ = std::move(connection);
  connection_ = owned_.get();
}

void ProviderModule::BorrowConnection(db::Connection* connection) {
  // Any owned connection is destroyed before switching to the borrowed pointer, which the module
  // never deletes.
  owned_.reset();
  connection_ = connection;
}

namespace {

// It returns a pointer into the set so the caller can copy the shared_ptr. It returns null when no
// set was given.
const std::shared_ptr<const ProviderConfig>* FindShared(const SharedProviderSet* set,
                                                        std::string_view name) {
  if (set == nullptr) return nullptr;
  for (const auto& c : *set) {
    if (common::EqualsIgnoreCase(c->name, name)) return &c;
  }
  return nullptr;
}

}  // namespace

Provider& ProviderModule::AddProvider(ProviderConfig config) {
  // The name must be free both in the shared set and among the providers added one by one, with
  // case ignored, so "Orders" and "ORDERS" collide.
  bool taken = FindShared(shared_.get(), config.name) != nullptr;
  for (const auto& p : providers_)
    taken = taken || common::EqualsIgnoreCase(p->name(), config.name);
  if (taken) throw RemoteError("Duplicate provider name: " + config.name);
  // unique_ptr keeps each Provider at a stable address, so the returned reference survives later
  // additions.
  providers_.push_back(std::make_unique<Provider>(std::move(config)));
  return *providers_.back();
}

void ProviderModule::UseSharedProviders(std::shared_ptr<const SharedProviderSet> set) {
  // Only one set may be attached, and it is checked against the providers added so far.
  // AddProvider checks later additions against it.
  if (shared_) throw RemoteError("The module has a shared provider set already");
  for (const auto& c : *set) {
    for (const auto& p : providers_) {
      if (common::EqualsIgnoreCase(p->name(), c->name))
        throw RemoteError("Duplicate provider name: " + c->name);
    }
  }
  shared_ = std::move(set);
}

Provider* ProviderModule::FindProvider(std::string_view name) {
  // The search order is: added providers, then shared providers already given state here, then the
  // set itself.
  for (auto& p : providers_) {
    if (common::EqualsIgnoreCase(p->name(), name)) return p.get();
  }
  for (auto& p : shared_in_use_) {
    if (common::EqualsIgnoreCase(p->name(), name)) return p.get();
  }
  const std::shared_ptr<const ProviderConfig>* config = FindShared(shared_.get(), name);
  if (config == nullptr) return nullptr;
  // The first lookup of a shared name creates this module's Provider, which has its own statement_
  // but shares the config. Later lookups find it in shared_in_use_, so that state persists.
  shared_in_use_.push_back(std::make_unique<Provider>(*config));
  return shared_in_use_.back().get();
}

Provider& ProviderModule::Require(std::string_view name) {
  Provider* p = FindProvider(name);
  if (!p) throw RemoteError("Provider not found: " + std::string(name));
  return *p;
}

db::Connection& ProviderModule::Database() {
  // A null connection and a closed one fail alike. connection_error_ replaces the generic message
  // when it is set.
  if (!connection_ || !connection_->IsOpen()) {
    throw db::Error(connection_error_.empty() ? "The database connection is not open"
                                              : connection_error_);
  }
  return *connection_;
}

void ProviderModule::RollbackOpenTransaction() {
  try {
    // Each condition guards the next, so no rollback is attempted on a missing or closed
    // connection or outside a transaction.
    if (connection_ && connection_->IsOpen() && connection_->InTransaction()) {
      connection_->Rollback();
    }
  } catch (...) {
    // The connection is going away; there is nobody left to tell.
  }
}

void ProviderModule::OnDestroy() {
  RollbackOpenTransaction();
}

std::vector<std::string> ProviderModule::ProviderNames() {
  std::vector<std::string> names;
  // Shared names are listed even before any Provider state exists for them.
  names.reserve(providers_.size() + (shared_ ? shared_->size() : 0));
  if (shared_) {
    for (const auto& c : *shared_) names.push_back(c->name);
  }
  for (const auto& p : providers_) names.push_back(p->name());
  return names;
}

GetRecordsResult ProviderModule::GetRecords(const GetRecordsRequest& request) {
  Provider& p = Require(request.provider);
  // Require runs before Database, so an unknown provider is reported even while the connection is
  // closed.
  return p.Fetch(Database(), request);
}

GetRecordsResult ProviderModule::GetRecordsEncoded(const GetRecordsRequest& request,
                                                   std::vector<uint8_t>& packet_out) {
  Provider& p = Require(request.provider);
  return p.FetchEncoded(Database(), request, packet_out);
}

ApplyUpdatesResult ProviderModule::ApplyUpdates(const ApplyUpdatesRequest& request) {
  Provider& p = Require(request.provider);
  db::Connection& con = Database();
  // The guard covers all of ApplyDelta and restores the time-out when it returns or throws.
  CommandTimeoutGuard timeout(con, p.config().command_timeout_s);
  ApplyUpdatesResult result =
      ApplyDelta(con, p.config(), p.current_statement(), request.delta, request.max_errors);
  result.owner_data = request.owner_data;
  return result;
}

std::vector<RequestParam> ProviderModule::GetParams(const std::string& provider,
                                                    Variant& owner_data) {
  (void)owner_data;
  return Require(provider).ParamDescriptions();
}

Variant ProviderModule::DataRequest(const std::string& provider, const Variant& data) {
  Provider& p = Require(provider);
  if (p.config().data_request) return p.config().data_request(data);
  return Variant();
}

Variant ProviderModule::RowRequest(const std::string& provider, const DataPacket& row,
                                   int request_type, Variant& owner_data) {
  (void)owner_data;
  Provider& p = Require(provider);
  db::Connection& con = Database();
  // The shape of the packet is checked before any row data is read.
  if (row.rows.size() != 1) throw RemoteError("A row request needs exactly one row");
  // The table comes from the current statement, so a row request follows whatever statement the
  // last fetch installed.
  std::string table = StatementTable(p.current_statement());
  if (table.empty()) throw RemoteError("Provider " + p.name() + " has no table to read from");
  const DataRow& r = row.rows[0];
  if (r.values.size() != row.fields.size()) {
    throw RemoteError("The row has " + std::to_string(r.values.size()) + " values for " +
                      std::to_string(row.fields.size()) + " fields");
  }
  CommandTimeoutGuard timeout(con, p.config().command_timeout_s);
  // A row without original values is located by its current values.
  const std::vector<db::Value>& locate = r.original.empty() ? r.values : r.original;
  DataPacket out;
  out.fields = row.fields;
  DataRow current;
  if (!ReadCurrentRow(con, table, row.fields, locate, current.values)) {
    throw RemoteError("Record not found or changed by another user");
  }
  // Only the bit with value 4 is tested here; other bits of request_type do not change what is
  // read.
  if ((request_type & kRowRequestDetails) != 0) {
    for (const FieldDef& f : row.fields) {
      if (f.type != FieldType::kNested) continue;
      const DetailConfig* detail = nullptr;
      // There is no break, so if detail names repeat, the last case-insensitive match is used.
      for (const DetailConfig& d : p.config().details) {
        if (common::EqualsIgnoreCase(d.name, f.name)) detail = &d;
      }
      if (!detail)
        throw RemoteError("The row has a nested field '" + f.name + "' that is not a detail of " +
                          p.name());
      // Detail parameters take the freshly read values, not the client's. Count -1 reads every
      // detail row.
      current.details.push_back(ReadRecordSet(con, detail->statement,
                                              DetailParams(*detail, row.fields, current.values),
                                              detail->details, detail->fixed_fields, -1));
    }
  }
  out.rows.push_back(std::move(current));
  return Variant(std::move(out));
}

void ProviderModule::Execute(const std::string& provider, const std::string& command_text,
                             std::vector<RequestParam>& params, Variant& owner_data) {
  (void)owner_data;
  Provider& p = Require(provider);
  db::Connection& con = Database();
  // A whitespace-only command text falls back to the current statement. sql is a copy, so
  // statement_ is left unchanged.
  std::string sql = common::TrimView(command_text).empty() ? p.current_statement() : command_text;
  if (common::TrimView(sql).empty()) {
    throw RemoteError("Provider " + p.name() +
                      " has no statement to run: send one with the "
                      "request");
  }
  CommandTimeoutGuard timeout(con, p.config().command_timeout_s);
  // Parameters are bound by the names found in sql, the text actually run.
  con.Execute(sql, p.BindParams(sql, params));
}

}  // namespace remote::provider
