// Test helpers of the upload service: a station database and a central database in
// temporary folders, the central repair server's module in the same process, a counting
// link to it, and table comparisons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appserver/module/dms_remote_server.h"
#include "common/program_folder.h"
#include "common/test_support.h"
#include "database/reference/test_database.h"
#include "uploader/export_engine.h"
#include "uploader/remote_server.h"

namespace uploader::testing {

// The central server's module, counting the "exesql" calls that reach it.
class CountingCentral final : public RemoteServer {
 public:
  explicit CountingCentral(const std::string& central_connection_string)
      : module_(common::ProcessConnectionStrings{central_connection_string,
                                                 central_connection_string}) {
    module_.OnCreate();
    inner_ = RemoteServerOf(module_);
  }
  ~CountingCentral() override { module_.OnDestroy(); }
  std::shared_ptr<remote::AppServer> AppServer() override { return inner_->AppServer(); }
  std::string CallForText(std::string_view name, const std::vector<remote::Variant>& in) override {
    ++calls;
    if (on_call) on_call();
    if (!in.empty() && in[0].kind() == remote::VariantKind::kPacket) {
      batch_sizes.push_back(static_cast<int>(in[0].as_packet().rows.size()));
    }
    return inner_->CallForText(name, in);
  }
  int calls = 0;
  std::vector<int> batch_sizes;
  std::function<void()> on_call;  // before each call reaches the module

 private:
  appserver::DMSRemoteServer module_;
  std::unique_ptr<RemoteServer> inner_;
};

// Station and central databases, a central module and an export context over them.
struct UploadFixture {
  // The central module's own log goes to a folder of the test's.
  common::testing::TempDir program_folder;
  bool folder_set = (common::SetProgramFolderForTesting(program_folder.path()), true);
  db::reference::testing::TestDatabase station{db::reference::DatabaseKind::kStation};
  db::reference::testing::TestDatabase centre{db::reference::DatabaseKind::kCentral};
  std::unique_ptr<db::Connection> local = station.Open();
  std::unique_ptr<db::Connection> central_db = centre.Open();
  CountingCentral central{centre.connection_string()};
  std::vector<std::string> log;
  ExportContext ctx;

  UploadFixture() {
    ctx.local = local.get();
    ctx.central = &central;
    ctx.log = [this](std::string_view line) { log.emplace_back(line); };
  }
  ~UploadFixture() { common::SetProgramFolderForTesting(""); }
};

// Every row of `sql` as one tab-joined text per row, in the query's order.
inline std::vector<std::string> RowTexts(db::Connection& con, const std::string& sql) {
  std::vector<std::string> out;
  db::ResultSet rs = con.Query(sql);
  for (const auto& r : rs.rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) line += (i ? "\t" : "") + r[i].ToText();
    out.push_back(line);
  }
  return out;
}

}  // namespace uploader::testing
