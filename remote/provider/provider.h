// A provider: a named record set of a module, fetched by clients and updated through apply
// updates.
//
// Configuration (ProviderConfig):
//  - name: unique in the module; clients address the provider by it.
//  - statement: the design-time statement; empty = none (a client must send one).
//  - params: parameters the statement declares (":name"), with type, size and default value;
//    GetParams describes them, a request's values override the defaults by name.
//  - details: nested detail record sets (DetailConfig). Every ":name" in a detail statement
//    takes, for each master row, the value of the master field of the same name; each detail
//    becomes a kNested field named after it in every master row. Details may nest further.
//  - command_timeout_s: set on the connection around the provider's statements (0 = none).
//  - options: cascade deletes, cascade updates, refresh, return changes (see resolver.h).
//  - before_update: called once for every record of an apply request (master and detail
//    rows), before it is written; it sees the change kind and may set field values. An
//    exception thrown by it fails that record with the exception's message.
//  - fixed_fields: when not empty, the record set publishes exactly these text fields,
//    whatever the statement selects: values come from the result column of the same name
//    (NULL when absent), as text; fields marked fixed are kFixedText padded with blanks to
//    their width, the others kText.
//  - data_request: answers the module's DataRequest for this provider (optional).
//
// Runtime state (Provider): the current statement. A statement sent with a fetch replaces
// it for the life of the Provider (one per module instance); a fetch without one runs the
// current statement and fails when there is none. The configuration is read-only, so the
// Providers of many modules may share one (the shared_ptr constructor).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "remote/data_packet.h"
#include "remote/module.h"

namespace remote::provider {

struct ParamDef {
  std::string name;  // without the colon
  FieldType type = FieldType::kText;
  int size = 0;
  db::Value value;  // default
};

struct FixedField {
  std::string name;
  int size = 0;
  bool fixed = false;  // padded to `size` with blanks (kFixedText)
};

struct DetailConfig {
  std::string name;
  std::string statement;
  std::vector<DetailConfig> details;
  std::vector<FixedField> fixed_fields;
};

struct ProviderOptions {
  bool cascade_deletes = false;
  bool cascade_updates = false;
  bool refresh = false;
  bool return_changes = false;
};

// The record being applied, as the before-update hook sees it.
class UpdateRecord {
 public:
  UpdateRecord(RowState kind, const std::vector<FieldDef>& fields, std::vector<db::Value>& values,
               const std::vector<db::Value>& original, db::Connection& connection,
               std::string detail)
      : kind_(kind),
        fields_(fields),
        values_(values),
        original_(original),
        connection_(connection),
        detail_(std::move(detail)) {}

  RowState kind() const { return kind_; }
  // Empty for the provider's own rows; the detail's name for nested rows.
  const std::string& detail() const { return detail_; }
  const std::vector<FieldDef>& fields() const { return fields_; }
  // The connection the apply request runs on, inside its transaction.
  db::Connection& connection() { return connection_; }

  // The value about to be written (for deletions: the original value). Throws RemoteError
  // for an unknown field.
  const db::Value& Get(std::string_view field) const;
  // The value as fetched (NULL for inserts).
  db::Value Original(std::string_view field) const;
  // Sets the value to write; the record is then reported as changed by the server.
  void Set(std::string_view field, db::Value value);
  bool changed() const { return changed_; }

 private:
  int Index(std::string_view field) const;

  RowState kind_;
  const std::vector<FieldDef>& fields_;
  std::vector<db::Value>& values_;
  const std::vector<db::Value>& original_;
  db::Connection& connection_;
  std::string detail_;
  bool changed_ = false;
};

using BeforeUpdateHook = std::function<void(UpdateRecord& record)>;

struct ProviderConfig {
  std::string name;
  std::string statement;
  std::vector<ParamDef> params;
  std::vector<DetailConfig> details;
  int command_timeout_s = 30;
  ProviderOptions options;
  BeforeUpdateHook before_update;
  std::vector<FixedField> fixed_fields;
  // Answers DataRequest for this provider (optional).
  std::function<Variant(const Variant& data)> data_request;
};

// Values of remote calls to database values and back. Arrays and packets throw RemoteError.
db::Value ToDbValue(const Variant& v);
Variant ToVariant(const db::Value& v);

// Sets the connection's command time-out for the life of the guard, then restores it.
class CommandTimeoutGuard {
 public:
  CommandTimeoutGuard(db::Connection& con, int seconds);
  ~CommandTimeoutGuard();
  CommandTimeoutGuard(const CommandTimeoutGuard&) = delete;
  CommandTimeoutGuard& operator=(const CommandTimeoutGuard&) = delete;

 private:
  db::Connection& con_;
  int previous_;
};

class Provider {
 public:
  explicit Provider(ProviderConfig config);
  // Shares `config` with other Providers (of other modules); it must not be null.
  explicit Provider(std::shared_ptr<const ProviderConfig> config);

  const ProviderConfig& config() const { return config_; }
  const std::string& name() const { return config_.name; }
  // The statement the next fetch without a statement runs (empty = none).
  const std::string& current_statement() const { return statement_; }

  // Fetches: replaces the current statement when `request.command_text` is not empty, then
  // runs it with the request's parameters. count -1 = all rows, 0 = fields only, n = the
  // first n rows. Throws RemoteError when there is no statement, db::Error from the database.
  GetRecordsResult Fetch(db::Connection& con, const GetRecordsRequest& request);
  // Fetch for the transport: appends the packet's encoding (EncodePacket's bytes for the
  // packet Fetch returns) to `packet_out`, each row straight from the database's row stream,
  // and leaves the result's packet empty. On an error `packet_out` is left as it was.
  GetRecordsResult FetchEncoded(db::Connection& con, const GetRecordsRequest& request,
                                std::vector<uint8_t>& packet_out);

  // The parameter values a statement runs with: each ":name" of `statement` takes the
  // request's value of that name, else the declared default, else NULL.
  db::Params BindParams(std::string_view statement, const std::vector<RequestParam>& request) const;

  // The declared parameters with their default values (GetParams).
  std::vector<RequestParam> ParamDescriptions() const;

 private:
  // Takes the request's statement when it has one; the statement to run.
  const std::string& StatementFor(const GetRecordsRequest& request);

  std::shared_ptr<const ProviderConfig> shared_;  // owns what config_ refers to
  const ProviderConfig& config_;
  std::string statement_;
};

}  // namespace remote::provider
