// RemoteServer: what the upload needs of a remote application server, the central repair
// server or the after-sales server: datasets on its providers and its operations by name.
//
// The run talks to real servers through a remote::Connection; tests of the export engine and
// the catalogue hand it a module living in the same process. Both adapters only borrow the
// connection or module, which must outlive them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/client/dataset.h"
#include "remote/variant.h"

namespace remote {
class Connection;
class Module;
}  // namespace remote

namespace uploader {

class RemoteServer {
 public:
  virtual ~RemoteServer() = default;
  // The server's application-server requests, for datasets on its providers.
  virtual std::shared_ptr<remote::AppServer> AppServer() = 0;
  // Calls an operation by name (case ignored) and returns its result (the last out value)
  // as text. Throws remote::RemoteError.
  virtual std::string CallForText(std::string_view name,
                                  const std::vector<remote::Variant>& in) = 0;
};

std::unique_ptr<RemoteServer> RemoteServerOf(remote::Connection& connection);
std::unique_ptr<RemoteServer> RemoteServerOf(remote::Module& module);

}  // namespace uploader
