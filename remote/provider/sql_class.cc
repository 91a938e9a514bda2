// Generic SQL class: a provider module with one client-SQL provider.
#include "remote/provider/sql_class.h"

#include "common/secret_mask.h"
#include "remote/provider/provider_module.h"

namespace remote::provider {
namespace {

// Holds only the connection string until OnCreate, so constructing the module never touches the
// database.
class GenericSqlModule final : public ProviderModule {
 public:
  GenericSqlModule(std::string connection_string, std::function<void(std::string_view)> log)
      : connection_string_(std::move(connection_string)), log_(std::move(log)) {
    // The single provider is registered at construction, before any connection exists.
    ProviderConfig tmp;
    tmp.name = kGenericSqlProvider;
    tmp.command_timeout_s = kGenericSqlTimeout;
    AddProvider(std::move(tmp));
  }

  void OnCreate() override {
    try {
      SetConnection(db::Connection::Open(connection_string_));
    } catch (const db::Error& e) {
      // Only db::Error is caught: the module keeps the message as its connection error, and any
      // other exception leaves OnCreate.
      SetConnectionError(e.what());
      if (log_) {
        // The password is masked before the connection string reaches the log.
        log_(std::string(e.what()) +
             " connection string: " + common::MaskConnectionPassword(connection_string_));
      }
    }
  }

 private:
  std::string connection_string_;
  std::function<void(std::string_view)> log_;
};

}  // namespace

std::unique_ptr<Module> MakeGenericSqlModule(std::string connection_string,
                                             std::function<void(std::string_view)> log) {
  return std::make_unique<GenericSqlModule>(std::move(connection_string), std::move(log));
}

}  // namespace remote::provider
