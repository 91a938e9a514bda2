/*
 * Turns dbshell's arguments into ShellOptions. ParseShellOptions walks the arguments once and
 * appends each action in the order given. Settings such as -d, --kind, the seed counts and the
 * time-outs are stored once in the options, so the last occurrence wins wherever it appears.
 * Values come from the next argument or, for "--" options, from text after "=". Counts, kinds and
 * database names are checked while parsing. Afterwards exactly one connection source and at least
 * one action are required, unless help was asked for. WithCatalog rewrites a connection string's
 * database key for the shell, and HelpText holds the usage text.
 */
#include "database/tools/shell_options.h"

#include <cctype>

#include "common/text_util.h"
#include "database/connection_string.h"

namespace db::tools {
namespace {

// Accepts whole numbers from min to 1000000, which also keeps the cast to int in range.
// "--stations 0" fails because its minimum is 1, while "--orders 0" passes.
int ParseCount(const std::string& option, const std::string& text, int min) {
  long long n = 0;
  if (!common::ParseInt(text, n) || n < min || n > 1000000) {
    throw UsageError(option + " needs a whole number of at least " + std::to_string(min) +
                     ", not '" + text + "'");
  }
  return static_cast<int>(n);
}

reference::DatabaseKind ParseKind(const std::string& text) {
  auto kind = reference::ParseDatabaseKind(text);
  if (!kind) {
    throw UsageError("unknown database kind '" + text + "': use station, central or aftersales");
  }
  return *kind;
}

// Database names become part of a "create database" statement: letters, digits and "_" only.
void CheckDatabaseName(const std::string& name) {
  // Names must be 1 to 128 bytes long. Any byte of 0x80 or above is also allowed, so multi-byte
  // UTF-8 letters pass. Each byte goes to isalnum as unsigned char.
  bool ok = !name.empty() && name.size() <= 128;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) ok = false;
  }
  if (!ok) {
    throw UsageError("'" + name + "' is not a database name: use letters, digits and '_'");
  }
}

}  // namespace

// Removes every Initial Catalog or Database pair, compared without regard to case, and writes the
// rest back as key=value joined by ';'. It then appends the key the provider expects.
// "Provider=ODBC;DSN=repair" with catalog Y ends in ";Database=Y", while any other provider gets
// "Initial Catalog=Y".
std::string WithCatalog(const std::string& connection_string, const std::string& catalog) {
  const ConnectionString cs = ConnectionString::Parse(connection_string);
  // ODBC drivers name the database "Database"; the OLE DB form says "Initial Catalog".
  const bool odbc = common::EqualsIgnoreCase(common::TrimView(cs.GetOr("Provider", "")), "ODBC");
  std::string out;
  for (const auto& [key, value] : cs.pairs()) {
    if (common::EqualsIgnoreCase(key, "Initial Catalog") ||
        common::EqualsIgnoreCase(key, "Database")) {
      continue;
    }
    if (!out.empty()) out += ';';
    out += key + "=" + value;
  }
  // When no other pairs remain, the result is only the catalog pair, with no leading ';'.
  if (!out.empty()) out += ';';
  return out + (odbc ? "Database=" : "Initial Catalog=") + catalog;
}

ShellOptions ParseShellOptions(const std::vector<std::string>& args) {
  ShellOptions o;
  std::optional<std::string> connection;
  std::optional<std::string> folder;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    // Only "--" options split at '='. "-c=x" stays whole and is rejected as an unknown argument.
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // Hands out the inline value once and then clears it. Otherwise it takes the next argument and
    // advances i, so that argument is not parsed as an option.
    auto value = [&]() -> std::string {
      if (inline_value) {
        std::string v = *inline_value;
        inline_value.reset();
        return v;
      }
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-c" || arg == "--connection") {
      connection = value();
    } else if (arg == "-s" || arg == "--server-folder") {
      folder = value();
    } else if (arg == "-d" || arg == "--database") {
      o.database = value();
    } else if (arg == "-e" || arg == "--execute") {
      o.actions.push_back({ActionKind::kExecute, value(), "", {}});
    } else if (arg == "-f" || arg == "--file") {
      o.actions.push_back({ActionKind::kFile, value(), "", {}});
    } else if (arg == "--create") {
      // --create takes two values, kind first. "--create=station DEZ_AD" takes the kind from the
      // inline text and the name from the next argument.
      Action a{ActionKind::kCreate, "", "", ParseKind(value())};
      a.name = value();
      CheckDatabaseName(a.name);
      o.actions.push_back(std::move(a));
    } else if (arg == "--seed") {
      o.actions.push_back({ActionKind::kSeed, "", "", {}});
    } else if (arg == "--kind") {
      // Stored in the options, not in an action, so --kind and the counts below apply to every
      // --seed, whether they come before or after it.
      o.seed_kind = ParseKind(value());
    } else if (arg == "--stations") {
      o.seed.stations = ParseCount(arg, value(), 1);
    } else if (arg == "--branches") {
      o.seed.branches_per_station = ParseCount(arg, value(), 0);
    } else if (arg == "--orders") {
      o.seed.work_orders_per_branch = ParseCount(arg, value(), 0);
    } else if (arg == "-t" || arg == "--timeout") {
      o.command_timeout_s = ParseCount(arg, value(), 0);
    } else if (arg == "--connect-timeout") {
      o.connect_timeout_s = ParseCount(arg, value(), 1);
    } else {
      throw UsageError("unknown argument '" + args[i] + "' (dbshell --help lists the options)");
    }
    // An inline value left unused means the option takes none: "--seed=1" and "--help=x" both fail
    // here.
    if (inline_value) throw UsageError(arg + " takes no value");
  }
  // Help skips the connection and action checks, so "dbshell --help" alone succeeds.
  if (o.help) return o;
  if (connection && folder) throw UsageError("give either -c or --server-folder, not both");
  if (!connection && !folder) {
    throw UsageError("no database given: use -c \"<connection string>\" or --server-folder DIR");
  }
  // --server-folder is shorthand for an SQLite connection string with the folder as its data
  // source.
  o.connection_string = connection ? *connection : "Provider=SQLite;Data Source=" + *folder;
  if (o.actions.empty()) {
    throw UsageError("nothing to do: give -e, -f, --create or --seed (dbshell --help)");
  }
  return o;
}

// A raw string, so quotes and backslashes in the text print exactly as written.
std::string HelpText() {
  return R"HELP(dbshell - run T-SQL against a repair database and set up reference databases

Usage:
  dbshell -c "<connection string>" [-d NAME] ACTION...
  dbshell --server-folder DIR [-d NAME] ACTION...

Where to connect:
  -c, --connection TEXT    a connection string, as configure.ini composes it:
                             "Provider=SQLite;Data Source=/srv/db;Initial Catalog=DEZ_AD"
                             "Provider=SQLOLEDB.1;Data Source=host;Initial Catalog=DEZ_AD;
                              User ID=sa;Password=..."      (SQL Server through FreeTDS)
                             "Provider=PostgreSQL;Data Source=db01:5432;Initial Catalog=
                              DEZ_AD;User ID=repair;Password=..."   (a PostgreSQL server;
                              the database is DEZ_AD folded to lower case: dez_ad)
                             "Provider=ODBC;DSN=repair"      (any ODBC data source)
  -s, --server-folder DIR  the embedded backend's server folder (each database is one file
                           DIR/<name>.db); short for -c "Provider=SQLite;Data Source=DIR"
  -d, --database NAME      the database to use (replaces the Initial Catalog)

Actions, run in the order given; the first failure stops dbshell:
  -e, --execute SQL        run one T-SQL text
  -f, --file FILE          run the T-SQL script FILE ("-" reads standard input); lines that
                           hold only "go" separate its batches
  --create KIND NAME       create reference database NAME on the server; KIND is station
                           (a repair station's database), central (the brand's central repair
                           database) or aftersales. Later actions use NAME unless -d named
                           another database. The Initial Catalog of -c is not used for it
                           (PostgreSQL: the server's database "postgres" is).
  --seed                   fill the database with deterministic demo data: repair data for
                           station and central, stations and versions for aftersales. The
                           kind is that of the last --create, else --kind, else station.
    --kind KIND              the kind of database --seed fills without --create
    --stations N             demo stations (default 3)
    --branches N             branches per station besides the main site (default 2)
    --orders N               work orders per site (default 20)

Other options:
  -t, --timeout SECONDS    command time-out of each batch (default 0: no limit)
  --connect-timeout SECONDS  (default 15)
  -h, --help               this text

Output:
  Each result set prints on standard output as tab-separated text: one header line with the
  column names, then one line per row. NULL prints as an empty field; backslash, tab, newline
  and carriage return inside values print as \\ \t \n \r. A blank line separates result sets;
  a batch prints its first result set. Batches that begin with insert, update, delete, merge,
  truncate, create, drop, alter, grant, revoke, deny, backup, restore, use or set run as
  commands and report "(N rows affected)" on standard error, so standard output holds data
  only. Progress of --create and --seed goes to standard error as well.

Exit status: 0 when every action ran, 1 when one failed (the error is on standard error),
2 for a command line dbshell cannot use.

Examples:
  dbshell --server-folder /tmp/db --create station DEZ_AD --seed --stations 2
  dbshell --server-folder /tmp/db -d DEZ_AD -e "select top 5 fwzh, wtsh from T_WTS"
  dbshell -c "Provider=PostgreSQL;Data Source=127.0.0.1:5432;User ID=postgres;Password=" \
          --create central DEZ_AD --seed
  dbshell -c "Provider=SQLOLEDB.1;Data Source=sql01;Initial Catalog=DEZ_AD;User ID=sa;Password=x" -f fix.sql
)HELP";
}

}  // namespace db::tools
