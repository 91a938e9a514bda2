// lwcli: command-line client of the remote-data servers (Ledgerwell, dataserver).
//
// Connects through a server list to one class and runs one command: list the providers,
// fetch a provider's records as tab-separated text, execute a statement, call an operation,
// or change rows through a provider. Exit codes: 0 done, 1 the server or the connection
// reported an error (message on standard error), 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_version.h"
#include "common/text_util.h"
#include "remote/client/connection.h"
#include "remote/client/dataset.h"

namespace {

constexpr const char* kUsage = R"(Usage: lwcli [OPTIONS] COMMAND [ARGS...]

Talks to a remote-data server (Ledgerwell, dataserver) over its socket transport.

Connection options:
  --servers LIST     server list: hosts or addresses, each followed by "/"
                     (default "127.0.0.1/"); tried in order until one accepts
  --port N           port of every server in the list (default 211)
  --class NAME       the class to create: ProgID or CLSID
                     (default "Ledgerwell.DMSRemoteServer")
  --intercept NAME   transport intercept (default "intrcpt.DataCompressor";
                     "none" for plain frames)
  --timeout SECONDS  connect time-out per server (default 5)
  --read-timeout SECONDS  time a reply may take (default 600)

Commands:
  providers                          list the class's providers
  fetch PROVIDER [--sql TEXT] [--param NAME=VALUE]... [--max N] [--nested]
                                     print the records as tab-separated text with a
                                     header line; nested record sets are shown as
                                     "[n rows]" unless --nested prints them in full
  execute PROVIDER --sql TEXT [--param NAME=VALUE]...
                                     run a statement that returns no rows
  call OPERATION [ARG...]            call an operation by name (or "#301" by dispatch
                                     id) and print each out value on its own line
  apply PROVIDER --sql TEXT --set FIELD=VALUE... [--where FIELD=VALUE]...
                                     fetch the rows of --sql, change the fields of
                                     every row whose --where fields match (all rows
                                     when no --where is given), and send the changes
                                     in one transaction; prints the changed row count

Values (arguments of call, --param, --set):
  text      plain text (prefix "t:" to pass text such as "null" literally)
  i:42      32-bit integer          d:1.5     double
  b:true    Boolean (true/false)    null      NULL
  empty     an empty variant        dt:2011-01-01 12:00:00   date-time

Examples:
  lwcli --servers 10.0.0.5/ providers
  lwcli fetch tmp_dsp --sql "select mc from cssz where bh='wf'"
  lwcli call GetServerDatetime
  lwcli --class Ledgerwell.DMSRemoteServer call LoginSystem 000123 admin secret 1.0
  lwcli apply tmp_dsp --sql "select * from cssz" --set mc=1.2 --where bh=wf
)";

// Not derived from std::exception, so main catches it in its own clause and returns 2.
struct UsageError {
  std::string message;
};

// Takes "Y-M-D" or "Y-M-D h:m:s": "2011-01-01" gives n 3 and midnight, while "2011-01-01 12:00"
// gives n 5 and is refused. The day is checked only against 31, and the year not at all. out is
// written before the range check, so callers must ignore it when false is returned.
bool ParseDateTime(std::string_view t, db::DateTime& out) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  std::string text(t);
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if (n != 3 && n != 6) return false;
  out = db::DateTime{y, mo, d, h, mi, s, 0};
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h < 24 && mi >= 0 && mi < 60 &&
         s >= 0 && s < 60;
}

// Exact "null" and "empty" are tested first, so "t:null" is how that text is sent. A typed prefix
// must parse fully or a UsageError names the argument, e.g. "i:3000000000" is beyond 32 bits and
// "d:" is empty. Anything else, including an unknown prefix such as "x:1", is sent as plain text.
remote::Variant ParseVariant(std::string_view arg) {
  auto rest = [&](size_t n) { return std::string(arg.substr(n)); };
  if (arg == "null") return remote::Variant::MakeNull();
  if (arg == "empty") return remote::Variant();
  if (arg.starts_with("t:")) return remote::Variant(rest(2));
  if (arg.starts_with("i:")) {
    long long v;
    if (!common::ParseInt(arg.substr(2), v) || v < INT32_MIN || v > INT32_MAX)
      throw UsageError{"not a 32-bit integer: " + std::string(arg)};
    return remote::Variant(static_cast<int32_t>(v));
  }
  if (arg.starts_with("d:")) {
    std::string t = rest(2);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0') throw UsageError{"not a number: " + std::string(arg)};
    return remote::Variant(v);
  }
  if (arg.starts_with("b:")) {
    // Compared in lower case, so "b:TRUE" works; "1" and "0" are taken as well.
    std::string t = common::ToLowerAscii(arg.substr(2));
    if (t == "true" || t == "1") return remote::Variant(true);
    if (t == "false" || t == "0") return remote::Variant(false);
    throw UsageError{"not a Boolean: " + std::string(arg)};
  }
  if (arg.starts_with("dt:")) {
    db::DateTime t;
    if (!ParseDateTime(arg.substr(3), t)) throw UsageError{"not a date-time: " + std::string(arg)};
    return remote::Variant(t);
  }
  return remote::Variant(std::string(arg));
}

// A --set value as the database value the field holds.
db::Value ToFieldValue(const remote::FieldDef& field, std::string_view text) {
  // Typed forms win over the field's type: null and empty become a database NULL, and "i:5" stays
  // an integer even for a text field. Only text, including text written with "t:", reaches the
  // conversion by field type below. There "11" becomes 11 for an integer field, while "abc" is a
  // usage error.
  remote::Variant v = ParseVariant(text);
  switch (v.kind()) {
    case remote::VariantKind::kNull:
    case remote::VariantKind::kEmpty:
      return db::Value();
    case remote::VariantKind::kBool:
      return db::Value(v.as_bool());
    case remote::VariantKind::kInt32:
      return db::Value(static_cast<int64_t>(v.as_int()));
    case remote::VariantKind::kDouble:
      return db::Value(v.as_double());
    case remote::VariantKind::kDateTime:
      return db::Value(v.as_datetime());
    default:
      break;
  }
  const std::string& t = v.as_text();
  using remote::FieldType;
  long long n;
  db::DateTime dt;
  switch (field.type) {
    case FieldType::kInt32:
    case FieldType::kInt64:
      if (common::ParseInt(t, n)) return db::Value(static_cast<int64_t>(n));
      break;
    case FieldType::kBool:
      if (t == "1" || common::EqualsIgnoreCase(t, "true")) return db::Value(true);
      if (t == "0" || common::EqualsIgnoreCase(t, "false")) return db::Value(false);
      break;
    case FieldType::kDouble: {
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      if (!t.empty() && *end == '\0') return db::Value(d);
      break;
    }
    case FieldType::kDecimal:
      // Decimal text is passed on unchecked, as is text for any type not listed.
      return db::Value(db::Decimal{t});
    case FieldType::kDateTime:
      if (ParseDateTime(t, dt)) return db::Value(dt);
      break;
    case FieldType::kBytes:
      // A bytes field gets the text's bytes exactly as given.
      return db::Value(db::Bytes(t.begin(), t.end()));
    case FieldType::kNested:
      throw UsageError{"field '" + field.name + "' is a nested record set"};
    default:
      return db::Value(t);
  }
  throw UsageError{"'" + t + "' does not fit field '" + field.name + "'"};
}

std::string Escape(std::string text) {
  // Keeps the table's shape: tabs and line breaks inside values are shown escaped.
  std::string out;
  // Backslashes are doubled too, so a real backslash followed by t prints as \\t and cannot be
  // mistaken for an escaped tab, which prints as \t.
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// The header line lists the field names, then each row prints as one tab-separated line, every
// line prefixed by indent. Nested columns take the row's detail packets in order and show "[n
// rows]", or "[0 rows]" when the row has fewer details. With nested, each detail is printed after
// its row under a "  > name" line, its indent growing by "  > " per level.
void PrintPacket(const remote::DataPacket& p, bool nested, const std::string& indent) {
  std::string line = indent;
  for (size_t i = 0; i < p.fields.size(); ++i) line += (i ? "\t" : "") + p.fields[i].name;
  std::cout << line << "\n";
  for (const remote::DataRow& row : p.rows) {
    line = indent;
    size_t detail = 0;
    std::vector<std::pair<std::string, const remote::DataPacket*>> details;
    for (size_t i = 0; i < p.fields.size(); ++i) {
      if (i) line += "\t";
      if (p.fields[i].type == remote::FieldType::kNested) {
        const remote::DataPacket* d = detail < row.details.size() ? &row.details[detail] : nullptr;
        ++detail;
        line += "[" + std::to_string(d ? d->rows.size() : 0) + " rows]";
        if (d) details.emplace_back(p.fields[i].name, d);
      } else if (i < row.values.size()) {
        // Values are indexed by field position; a row with fewer values than fields leaves the
        // remaining cells empty.
        line += Escape(row.values[i].ToText());
      }
    }
    std::cout << line << "\n";
    if (nested) {
      for (const auto& [name, d] : details) {
        std::cout << indent << "  > " << name << "\n";
        PrintPacket(*d, true, indent + "  > ");
      }
    }
  }
}

// Arrays print on one line, with inner arrays and packets shown only as placeholders. Packets
// print as full tables including nested sets, and bytes as upper-case hex (bytes 10 and 255 give
// 0AFF). Everything else prints as escaped text.
void PrintVariant(const remote::Variant& v) {
  using remote::VariantKind;
  switch (v.kind()) {
    case VariantKind::kArray: {
      std::string line = "[";
      const auto& a = v.as_array();
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) line += ", ";
        if (a[i].kind() == VariantKind::kArray || a[i].kind() == VariantKind::kPacket) {
          line += a[i].kind() == VariantKind::kArray ? "[array]" : "[data packet]";
        } else {
          line += Escape(a[i].ToText());
        }
      }
      std::cout << line << "]\n";
      break;
    }
    case VariantKind::kPacket:
      PrintPacket(v.as_packet(), true, "");
      break;
    case VariantKind::kNull:
      std::cout << "null\n";
      break;
    case VariantKind::kEmpty:
      std::cout << "empty\n";
      break;
    case VariantKind::kBytes: {
      static const char* hex = "0123456789ABCDEF";
      std::string line;
      for (uint8_t b : v.as_bytes()) {
        line += hex[b >> 4];
        line += hex[b & 15];
      }
      std::cout << line << "\n";
      break;
    }
    default:
      std::cout << Escape(v.ToText()) << "\n";
  }
}

// The arguments after the program name, with a read position. next throws a UsageError naming what
// was expected when none are left.
struct Args {
  std::vector<std::string> items;
  size_t pos = 0;
  bool done() const { return pos >= items.size(); }
  const std::string& peek() const { return items[pos]; }
  std::string next(const std::string& what) {
    if (done()) throw UsageError{"missing " + what};
    return items[pos++];
  }
};

// Splits at the first "=", so "a=b=c" gives a and b=c. An empty name is refused; an empty value is
// allowed.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError{std::string(option) + " expects NAME=VALUE, got '" + text + "'"};
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// 0 to 86400 seconds; callers multiply by 1000, which stays within int.
int Seconds(const std::string& text, const char* option) {
  long long v;
  if (!common::ParseInt(text, v) || v < 0 || v > 86400)
    throw UsageError{std::string(option) + " expects seconds, got '" + text + "'"};
  return static_cast<int>(v);
}

int Run(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  std::string servers = "127.0.0.1/";
  long long port = remote::kDefaultRemotePort;
  remote::ConnectionOptions options;
  options.server_name = "Ledgerwell.DMSRemoteServer";

  std::string command;
  // Global options must come before the command: the first argument not starting with "--" becomes
  // the command, and the rest are left for it.
  while (!args.done()) {
    std::string a = args.next("option");
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--servers") {
      servers = args.next("--servers LIST");
    } else if (a == "--port") {
      std::string t = args.next("--port N");
      // Unlike dataserver's --port, 0 is refused here.
      if (!common::ParseInt(t, port) || port < 1 || port > 65535)
        throw UsageError{"--port expects a port number, got '" + t + "'"};
    } else if (a == "--class") {
      options.server_name = args.next("--class NAME");
    } else if (a == "--intercept") {
      std::string t = args.next("--intercept NAME");
      // "none" clears the intercept so plain frames are sent.
      options.intercept = t == "none" ? "" : t;
    } else if (a == "--timeout") {
      options.connect_timeout_ms = Seconds(args.next("--timeout SECONDS"), "--timeout") * 1000;
    } else if (a == "--read-timeout") {
      options.read_timeout_ms =
          Seconds(args.next("--read-timeout SECONDS"), "--read-timeout") * 1000;
    } else if (a.starts_with("--")) {
      throw UsageError{"unknown option " + a};
    } else {
      command = a;
      break;
    }
  }
  if (command.empty()) throw UsageError{"no command given"};

  // Parse the command's own arguments before connecting.
  std::string provider, sql, operation;
  std::vector<remote::RequestParam> params;
  std::vector<remote::Variant> call_args;
  std::vector<std::pair<std::string, std::string>> sets, wheres;
  bool nested = false;
  int max_rows = -1;
  // --nested and --max are accepted only for fetch, and --set and --where only when allow_set is
  // true (apply). Anything else is a usage error naming the command.
  auto parse_provider_options = [&](bool allow_set) {
    while (!args.done()) {
      std::string a = args.next("option");
      if (a == "--sql") {
        sql = args.next("--sql TEXT");
      } else if (a == "--param") {
        auto [n, v] = SplitAssignment(args.next("--param NAME=VALUE"), "--param");
        params.push_back({n, ParseVariant(v)});
      } else if (a == "--nested" && command == "fetch") {
        nested = true;
      } else if (a == "--max" && command == "fetch") {
        long long v;
        std::string t = args.next("--max N");
        // Without --max, -1 goes out as the request's count.
        if (!common::ParseInt(t, v) || v < 0 || v > INT32_MAX)
          throw UsageError{"--max expects a row count, got '" + t + "'"};
        max_rows = static_cast<int>(v);
      } else if (allow_set && a == "--set") {
        sets.push_back(SplitAssignment(args.next("--set FIELD=VALUE"), "--set"));
      } else if (allow_set && a == "--where") {
        wheres.push_back(SplitAssignment(args.next("--where FIELD=VALUE"), "--where"));
      } else {
        throw UsageError{"unexpected argument '" + a + "' for " + command};
      }
    }
  };
  // Every argument is checked before a connection is made, so bad usage returns 2 without touching
  // the network.
  if (command == "providers") {
    if (!args.done()) throw UsageError{"providers takes no arguments"};
  } else if (command == "fetch" || command == "execute" || command == "apply") {
    provider = args.next("PROVIDER");
    parse_provider_options(command == "apply");
    if (command != "fetch" && sql.empty()) throw UsageError{command + " needs --sql TEXT"};
    if (command == "apply" && sets.empty()) throw UsageError{"apply needs at least one --set"};
  } else if (command == "call") {
    operation = args.next("OPERATION");
    while (!args.done()) call_args.push_back(ParseVariant(args.next("argument")));
  } else {
    throw UsageError{"unknown command '" + command + "'"};
  }

  remote::Connection connection(options);
  connection.ConfigureServerList(servers, static_cast<uint16_t>(port));
  connection.Open();

  if (command == "providers") {
    for (const std::string& name : connection.ProviderNames()) std::cout << name << "\n";
  } else if (command == "fetch") {
    remote::GetRecordsRequest r;
    r.provider = provider;
    r.count = max_rows;
    r.command_text = sql;
    r.params = params;
    PrintPacket(connection.GetRecords(r).packet, nested, "");
  } else if (command == "execute") {
    remote::Variant owner;
    connection.Execute(provider, sql, params, owner);
  } else if (command == "call") {
    std::vector<remote::Variant> out;
    // "#301" calls dispatch id 301; a lone "#" is shorter than 2 characters and is called as a
    // name. A non-numeric id is a usage error.
    if (operation.size() > 1 && operation[0] == '#') {
      long long id;
      if (!common::ParseInt(operation.substr(1), id))
        throw UsageError{"bad dispatch id " + operation};
      out = connection.CallById(static_cast<int>(id), call_args);
    } else {
      out = connection.Call(operation, call_args);
    }
    for (const remote::Variant& v : out) PrintVariant(v);
  } else if (command == "apply") {
    remote::ClientDataset ds(connection, provider);
    ds.SetCommandText(sql);
    for (const auto& p : params) ds.SetParam(p.name, p.value);
    ds.Open();
    // Every --set and --where field is checked against the fetched result before any row is
    // touched, so a misspelled field changes nothing.
    for (const auto& [field, value] : sets)
      if (ds.FieldIndex(field) < 0) throw UsageError{"no field '" + field + "' in the result"};
    for (const auto& [field, value] : wheres)
      if (ds.FieldIndex(field) < 0) throw UsageError{"no field '" + field + "' in the result"};
    int changed = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      bool match = true;
      for (const auto& [field, value] : wheres) {
        const auto& def = ds.fields()[static_cast<size_t>(ds.FieldIndex(field))];
        // A row matches only if every --where holds. One holds when the converted value equals the
        // field's value, or when the field's text equals the given text exactly. A --where value
        // that does not fit its field stops the run with a usage error.
        if (!(ds.Get(field) == ToFieldValue(def, value)) && ds.Text(field) != value) match = false;
      }
      if (!match) continue;
      ds.Edit();
      for (const auto& [field, value] : sets)
        ds.Set(field, ToFieldValue(ds.fields()[static_cast<size_t>(ds.FieldIndex(field))], value));
      ds.Post();
      ++changed;
    }
    // With no matching row, no request is sent and "0 row(s) changed" is printed.
    if (changed > 0) {
      // All changes go in one ApplyUpdates with a maximum error count of 0. Any error becomes a
      // RemoteError carrying the first record error's message, so the count line is not printed.
      int errors = ds.ApplyUpdates(0);
      if (errors > 0) {
        std::string message = "the changes were not applied";
        if (!ds.Errors().empty()) message += ": " + ds.Errors().front().message;
        throw remote::RemoteError(message);
      }
    }
    std::cout << changed << " row(s) changed\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "lwcli")) return 0;
  // A UsageError ends with code 2 and a pointer to --help; any std::exception ends with code 1 and
  // its message.
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "lwcli: " << e.message << "\nTry 'lwcli --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lwcli: " << e.what() << "\n";
    return 1;
  }
}
