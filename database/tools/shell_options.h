// The command line of dbshell: where to connect, and the actions to run in the order given.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/reference/reference.h"

namespace db::tools {

// A command line dbshell cannot use; the message says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ActionKind {
  kExecute,  // text: the T-SQL
  kFile,     // text: the script's path, "-" for standard input
  kCreate,   // name, database_kind
  kSeed,
};

struct Action {
  ActionKind kind = ActionKind::kExecute;
  std::string text;
  std::string name;
  reference::DatabaseKind database_kind = reference::DatabaseKind::kStation;
};

struct ShellOptions {
  bool help = false;
  std::string connection_string;        // from -c, or composed from --server-folder
  std::optional<std::string> database;  // -d: replaces the Initial Catalog
  int command_timeout_s = 0;            // 0: no limit
  int connect_timeout_s = 15;
  std::optional<reference::DatabaseKind> seed_kind;  // --kind
  reference::SeedOptions seed;
  std::vector<Action> actions;
};

// Parses the arguments after the program name. Throws UsageError.
ShellOptions ParseShellOptions(const std::vector<std::string>& args);

// `connection_string` with its Initial Catalog (or Database) replaced by `catalog`.
std::string WithCatalog(const std::string& connection_string, const std::string& catalog);

std::string HelpText();

}  // namespace db::tools
