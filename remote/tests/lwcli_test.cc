// lwcli end to end: the real program against an in-process server on a loopback port.
//   remote_lwcli_test --lwcli PATH
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "remote/transport/test_server.h"

namespace remote {
namespace {

// Set by main from --lwcli; Run puts it in single quotes in a shell command.
std::string g_lwcli;

const ClassInfo kCli{"Test.Cli", "{7A8B9CAD-BECF-4D01-8213-243546576879}", "Cli"};

// A table of two text fields and an integer, served as the provider "cssz_dsp".
struct Table {
  // Guards rows and last_execute, which the server's session thread writes and the test reads.
  std::mutex mu;
  // The rows every fetch returns; the tests expect exactly these values in this order.
  std::vector<std::vector<db::Value>> rows = {{"wf", "1.11.0415.1", 1}, {"ZD", "1.11.0418.1", 2}};
  std::string last_execute;
};

class CliModule : public Module {
 public:
  explicit CliModule(Table* t) : t_(t) {
    // The test's "call concat abc i:42" expects "abc42": the text of both inputs joined.
    RegisterOperation({"Concat", 1, 2, 1},
                      [](const auto& in, auto& out) { out[0] = in[0].ToText() + in[1].ToText(); });
    // The test's "call '#2' text i:1 d:1.5 b:true null" expects a line of kind digits, one per
    // input, then the fixed array printed as "[a, 7, ]".
    RegisterOperation({"Kinds", 2, 5, 2}, [](const auto& in, auto& out) {
      std::string kinds;
      for (const auto& v : in) kinds += std::to_string(static_cast<int>(v.kind()));
      out[0] = kinds;
      out[1] = Variant(Variant::Array{Variant("a"), Variant(int32_t{7}), Variant::MakeNull()});
    });
  }
  std::vector<std::string> ProviderNames() override { return {"cssz_dsp", "tmp_dsp"}; }
  GetRecordsResult GetRecords(const GetRecordsRequest& r) override {
    // Errors thrown here reach lwcli, which the test expects to print the message and exit with 1.
    if (r.provider != "cssz_dsp") throw RemoteError("no provider named '" + r.provider + "'");
    if (r.command_text.find("broken") != std::string::npos)
      throw RemoteError("syntax error near 'broken'");
    std::lock_guard lock(t_->mu);
    GetRecordsResult res;
    // The field order gives lwcli's header line "bh\tmc\tn".
    res.packet.fields = {{.name = "bh", .type = FieldType::kText, .size = 10},
                         {.name = "mc", .type = FieldType::kText, .size = 50},
                         {.name = "n", .type = FieldType::kInt32}};
    for (const auto& row : t_->rows) {
      DataRow dr;
      dr.values = row;
      res.packet.rows.push_back(dr);
    }
    res.records_out = static_cast<int>(res.packet.rows.size());
    return res;
  }
  // Works on a copy of the rows and stores it only when every delta row matched, so one unmatched
  // row leaves the table unchanged. A modified row matches when its original equals a current row
  // in full; e.g. "--set mc=2.0 --where bh=wf" replaces only the first row.
  ApplyUpdatesResult ApplyUpdates(const ApplyUpdatesRequest& r) override {
    std::lock_guard lock(t_->mu);
    ApplyUpdatesResult res;
    auto rows = t_->rows;
    for (size_t i = 0; i < r.delta.rows.size(); ++i) {
      const DataRow& d = r.delta.rows[i];
      bool found = false;
      for (auto& row : rows) {
        if (d.state == RowState::kModified && row == d.original) {
          row = d.values;
          found = true;
          break;
        }
      }
      // Only rows in the modified state can match; any other row is reported as not found.
      if (!found)
        res.errors.push_back({.row_index = static_cast<int>(i), .message = "record not found"});
    }
    res.error_count = static_cast<int>(res.errors.size());
    res.committed = res.error_count == 0;
    if (res.committed) t_->rows = rows;
    return res;
  }
  // Records the command only; the test checks it after the call.
  void Execute(const std::string&, const std::string& command, std::vector<RequestParam>&,
               Variant&) override {
    std::lock_guard lock(t_->mu);
    t_->last_execute = command;
  }

 private:
  Table* t_;
};

struct Result {
  int code;
  std::string out;
  std::string err;
};

class LwcliTest : public ::testing::Test {
 protected:
  Table table;
  testing::TestServer server{kCli, [this] { return std::make_unique<CliModule>(&table); }};
  common::testing::TempDir dir;

  Result Run(const std::string& args) {
    std::string cmd = "'" + g_lwcli + "' --servers 127.0.0.2/127.0.0.1/ --port " +
                      std::to_string(server.port()) + " --class Test.Cli " + args + " >" +
                      dir.file("out") + " 2>" + dir.file("err");
    // The return value of system is a wait status, decoded with WIFEXITED and WEXITSTATUS.
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            common::testing::ReadFile(dir.file("out")), common::testing::ReadFile(dir.file("err"))};
  }
};

TEST_F(LwcliTest, ProvidersFetchAndExecute) {
  Result r = Run("providers");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "cssz_dsp\ntmp_dsp\n");
  r = Run("fetch cssz_dsp --sql \"select * from cssz\" --param bh=wf");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "bh\tmc\tn\nwf\t1.11.0415.1\t1\nZD\t1.11.0418.1\t2\n");
  r = Run("execute tmp_dsp --sql \"update fwzk set wxdascbz=0\"");
  EXPECT_EQ(r.code, 0) << r.err;
  std::lock_guard lock(table.mu);  // written by the session thread
  EXPECT_EQ(table.last_execute, "update fwzk set wxdascbz=0");
}

TEST_F(LwcliTest, CallPrintsEachOutValue) {
  Result r = Run("call concat abc i:42");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "abc42\n");
  r = Run("call '#2' text i:1 d:1.5 b:true null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "53421\n[a, 7, ]\n");
}

TEST_F(LwcliTest, ApplyChangesTheMatchingRows) {
  Result r = Run("apply cssz_dsp --sql \"select * from cssz\" --set mc=2.0 --where bh=wf");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 row(s) changed\n");
  std::lock_guard lock(table.mu);  // written by the session thread
  EXPECT_EQ(table.rows[0][1].as_text(), "2.0");
  EXPECT_EQ(table.rows[1][1].as_text(), "1.11.0418.1");
}

TEST_F(LwcliTest, ErrorsAndUsageHaveTheirExitCodes) {
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"fetch nope", 1, "no provider named 'nope'"},
      {"fetch cssz_dsp --sql broken", 1, "syntax error near 'broken'"},
      {"call Missing", 1, "unknown operation 'Missing'"},
      {"call concat onlyone", 1, "takes 2 argument(s)"},
      {"", 2, "no command given"},
      {"frobnicate", 2, "unknown command"},
      {"call concat i:notanumber x", 2, "not a 32-bit integer"},
      {"execute tmp_dsp", 2, "needs --sql"},
      {"apply cssz_dsp --sql x --set nofield=1", 2, "no field 'nofield'"},
  };
  // Each case checks the exit code and that standard error contains the expected text.
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
  }
  // The arguments come after "--class Test.Cli", so this second --class asks for a class the
  // server does not offer; the test expects exit code 1 and "not available".
  Result r = Run("--class Nobody.Here providers");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not available"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace remote

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Scans all arguments for "--lwcli" followed by a path; without one, main prints the usage and
  // returns 2.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--lwcli") remote::g_lwcli = argv[i + 1];
  if (remote::g_lwcli.empty()) {
    std::fprintf(stderr, "usage: remote_lwcli_test --lwcli PATH\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
