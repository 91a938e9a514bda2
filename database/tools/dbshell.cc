// dbshell: runs T-SQL against any connection string and prints result sets as tab-separated
// text; creates and seeds the reference databases. `dbshell --help` explains the command line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "database/connection.h"
#include "database/reference/reference.h"
#include "database/tools/shell_options.h"
#include "database/tools/shell_text.h"

namespace db::tools {
namespace {

// An action failed; the message is ready for standard error.
class ActionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Shell {
 public:
  // The catalog starts as the -d name, so that name replaces whatever catalog the connection
  // string itself names.
  explicit Shell(ShellOptions options)
      : options_(std::move(options)), catalog_(options_.database) {}

  // Actions run in command-line order. An ActionError, or any other exception, leaves this loop,
  // so the first failure skips every later action.
  void Run() {
    for (const Action& action : options_.actions) {
      switch (action.kind) {
        case ActionKind::kExecute:
          RunBatch(action.text, "");
          break;
        case ActionKind::kFile:
          RunFile(action.text);
          break;
        case ActionKind::kCreate:
          Create(action);
          break;
        case ActionKind::kSeed:
          Seed();
          break;
      }
    }
    std::cout.flush();
  }

 private:
  // With no catalog chosen, the connection string is used unchanged and its own Initial Catalog or
  // Database applies.
  std::string CurrentConnectionString() const {
    return catalog_ ? WithCatalog(options_.connection_string, *catalog_)
                    : options_.connection_string;
  }

  // Opens the connection on first use and reuses it afterwards. Create drops it after switching
  // the catalog, so the next call reconnects to the new database. The command time-out is set
  // once, right after opening.
  Connection& Con() {
    if (!con_) {
      con_ = Connection::Open(CurrentConnectionString(), options_.connect_timeout_s);
      con_->SetCommandTimeout(options_.command_timeout_s);
    }
    return *con_;
  }

  // "-" reads all of standard input. Files are read in binary mode, so their bytes reach
  // SplitBatches unchanged.
  void RunFile(const std::string& path) {
    std::string script;
    if (path == "-") {
      script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw ActionError("cannot read the script " + path);
      script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string name = path == "-" ? "standard input" : path;
    for (const Batch& batch : SplitBatches(script)) {
      RunBatch(batch.sql, name + ":" + std::to_string(batch.first_line) + ": ");
    }
  }

  // IsCommand picks Execute for statements that return no rows. A negative affected count prints
  // nothing. Only the database's Error is wrapped with the location prefix; other exceptions pass
  // through unchanged.
  void RunBatch(const std::string& sql, const std::string& where) {
    try {
      if (IsCommand(sql)) {
        const int64_t affected = Con().Execute(sql);
        if (affected >= 0) std::cerr << "(" << affected << " rows affected)\n";
        return;
      }
      const ResultSet rs = Con().Query(sql);
      // A query whose result has no columns prints nothing, not even a header or a separating
      // blank line.
      if (!rs.columns.empty()) Print(rs);
    } catch (const Error& e) {
      throw ActionError(where + e.what());
    }
  }

  // printed_ spans the whole run, so result sets from different actions are also separated by one
  // blank line. The output is a header line, then one line per row, with every field escaped.
  void Print(const ResultSet& rs) {
    if (printed_) std::cout << '\n';
    printed_ = true;
    std::string line;
    for (size_t i = 0; i < rs.columns.size(); ++i) {
      if (i) line += '\t';
      line += EscapeField(rs.columns[i].name);
    }
    std::cout << line << '\n';
    for (const Row& row : rs.rows) {
      line.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += '\t';
        line += EscapeField(row[i].ToText());
      }
      std::cout << line << '\n';
    }
  }

  // Creation uses the connection string as given, not CurrentConnectionString, so a catalog
  // switched by an earlier --create does not decide where the next one runs.
  void Create(const Action& action) {
    const std::string kind(reference::DatabaseKindName(action.database_kind));
    std::cerr << "creating " << kind << " database " << action.name << " ...\n";
    try {
      reference::CreateReferenceDatabase(options_.connection_string, action.name,
                                         action.database_kind);
    } catch (const Error& e) {
      throw ActionError("creating " + kind + " database " + action.name + ": " + e.what());
    }
    std::cerr << "created " << kind << " database " << action.name << "\n";
    // Remembered so a later --seed fills this kind. The catalog switches to the new database only
    // when -d did not name one.
    created_kind_ = action.database_kind;
    if (!options_.database) {
      catalog_ = action.name;
      con_.reset();
    }
  }

  void Seed() {
    // Precedence: the most recent --create, then --kind, then station.
    const reference::DatabaseKind kind =
        created_kind_ ? *created_kind_
                      : options_.seed_kind.value_or(reference::DatabaseKind::kStation);
    std::cerr << "seeding demo data (" << reference::DatabaseKindName(kind) << ") ...\n";
    reference::SeedCounts counts;
    const auto started = std::chrono::steady_clock::now();
    try {
      counts = kind == reference::DatabaseKind::kAfterSales
                   ? reference::SeedAfterSalesData(Con(), options_.seed)
                   : reference::SeedDemoData(Con(), options_.seed);
    } catch (const Error& e) {
      throw ActionError(std::string("seeding demo data: ") + e.what());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long total = 0;
    std::ostringstream detail;
    // tellp() is zero only before the first entry, so the separator starts with the second table.
    // Tables A 3 and B 5 give a total of 8 and "A 3, B 5".
    for (const auto& [table, rows] : counts.tables) {
      total += rows;
      detail << (detail.tellp() > 0 ? ", " : "") << table << " " << rows;
    }
    char took[32];
    // Two decimals: 1.234 seconds prints as "1.23".
    std::snprintf(took, sizeof took, "%.2f", seconds);
    std::cerr << "seeded " << total << " rows in " << took << " s: " << detail.str() << "\n";
  }

  ShellOptions options_;
  // Set from -d or by Create. When empty, the connection string's own catalog is used.
  std::optional<std::string> catalog_;
  std::optional<reference::DatabaseKind> created_kind_;
  // Null until Con() first runs, and reset by Create to force a reconnect.
  std::unique_ptr<Connection> con_;
  bool printed_ = false;
};

}  // namespace
}  // namespace db::tools

// Exit status is 2 for an unusable command line, 0 for help or success, and 1 when an action
// fails.
int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "dbshell")) return 0;
  using namespace db::tools;
  std::ios::sync_with_stdio(false);
  ShellOptions options;
  try {
    options = ParseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "dbshell: " << e.what() << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  // "exec name ..." on the embedded backend finds the repair database's procedures.
  db::reference::RegisterRepairProcedures();
  try {
    Shell(std::move(options)).Run();
  } catch (const std::exception& e) {
    // Buffered result output is written out before the error message goes to standard error.
    std::cout.flush();
    std::cerr << "dbshell: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
