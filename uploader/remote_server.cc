/*
 * Adapts a remote connection or an in-process module to RemoteServer; both adapters hold the
 * object by reference, so it must outlive them. Each adapter asks for the application server once,
 * at construction, and hands out that same shared pointer on every AppServer call. CallForText
 * forwards the operation name and inputs and turns the last out value into text.
 */
#include "uploader/remote_server.h"

#include "remote/client/connection.h"
#include "remote/module.h"

namespace uploader {

namespace {

// An operation with no out values gives an empty string.
std::string LastAsText(const std::vector<remote::Variant>& out) {
  return out.empty() ? std::string() : out.back().ToText();
}

class ConnectionServer final : public RemoteServer {
 public:
  explicit ConnectionServer(remote::Connection& c) : c_(c), app_(remote::AppServerOf(c)) {}
  std::shared_ptr<remote::AppServer> AppServer() override { return app_; }
  std::string CallForText(std::string_view name, const std::vector<remote::Variant>& in) override {
    return LastAsText(c_.Call(name, in));
  }

 private:
  remote::Connection& c_;
  std::shared_ptr<remote::AppServer> app_;
};

class ModuleServer final : public RemoteServer {
 public:
  explicit ModuleServer(remote::Module& m) : m_(m), app_(remote::AppServerOf(m)) {}
  std::shared_ptr<remote::AppServer> AppServer() override { return app_; }
  std::string CallForText(std::string_view name, const std::vector<remote::Variant>& in) override {
    return LastAsText(m_.Invoke(name, 0, in));
  }

 private:
  remote::Module& m_;
  std::shared_ptr<remote::AppServer> app_;
};

}  // namespace

std::unique_ptr<RemoteServer> RemoteServerOf(remote::Connection& connection) {
  return std::make_unique<ConnectionServer>(connection);
}

std::unique_ptr<RemoteServer> RemoteServerOf(remote::Module& module) {
  return std::make_unique<ModuleServer>(module);
}

}  // namespace uploader
