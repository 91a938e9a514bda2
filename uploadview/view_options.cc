/*
 * Turns a settings file and a command line into one ViewOptions for the upload status program.
 * ParseViewOptions scans the arguments first. It takes --config at once and holds the other
 * options back. ReadFile then fills fields from the file's [uploadview] section, and the held
 * options overwrite them, so a table option overrides its file key. Two tables map each key and
 * option to one field, so both sources share one range check. The network list and the after-sales
 * requirement are validated last, on the merged result.
 */
#include "uploadview/view_options.h"

#include <filesystem>
#include <stdexcept>

#include "common/ini_file.h"
#include "common/text_util.h"
#include "remote/transport/network_filter.h"

namespace uploadview {
namespace {

// Section name used for every key read here, the metrics keys included.
constexpr const char* kSection = "uploadview";

// Trims the text, parses it as an integer and accepts it only within min..max inclusive. For
// example, "65536" for --port exceeds 65535 and throws with "--port" in the message. The cast to
// int is exact once the range check passes, since every range fits in int.
int ParseRanged(std::string_view text, const std::string& name, int min, int max) {
  long long v = 0;
  if (!common::ParseInt(common::TrimView(text), v) || v < min || v > max) {
    // The message quotes the text untrimmed, as given.
    throw std::invalid_argument(name + ": \"" + std::string(text) + "\" is not a number from " +
                                std::to_string(min) + " to " + std::to_string(max));
  }
  return static_cast<int>(v);
}

// The integer settings: file key, option, range and where each goes.
struct Ranged {
  const char* key;
  const char* option;
  int min;
  int max;
  // A captureless lambda used as a function pointer that returns the address of the field inside
  // the ViewOptions passed in, so one entry writes the same field whether the value came from the
  // file or the command line.
  int* (*field)(ViewOptions&);
};
// Each range applies to both the file key and the option, since both paths call ParseRanged with
// these bounds.
const Ranged kRanged[] = {
    {"Port", "--port", 0, 65535, [](ViewOptions& o) { return &o.port; }},
    {"LateIntervals", "--late-intervals", 1, 1000,
     [](ViewOptions& o) { return &o.rules.late_intervals; }},
    {"IncompleteGraceMinutes", "--grace-minutes", 0, 1440,
     [](ViewOptions& o) { return &o.rules.incomplete_grace_minutes; }},
    {"RefreshSeconds", "--refresh-seconds", 5, 3600,
     [](ViewOptions& o) { return &o.refresh_seconds; }},
    {"Threads", "--threads", 1, 32, [](ViewOptions& o) { return &o.threads; }},
    {"CommandTimeout", "--command-timeout", 1, 600,
     [](ViewOptions& o) { return &o.command_timeout_s; }},
};

struct TextSetting {
  const char* key;
  const char* option;
  std::string* (*field)(ViewOptions&);
};
// Text values are taken as they are, with no check here; AllowedNetworks is validated later in
// ParseViewOptions.
const TextSetting kTexts[] = {
    {"AfterSalesConnection", "--aftersales", [](ViewOptions& o) { return &o.after_sales; }},
    {"CentralConnection", "--central", [](ViewOptions& o) { return &o.central; }},
    {"Address", "--address", [](ViewOptions& o) { return &o.address; }},
    {"AllowedNetworks", "--allowed-networks", [](ViewOptions& o) { return &o.allowed_networks; }},
};

// Fills o from the settings file; a field whose key is absent keeps its current value, which at
// call time is the struct default.
void ReadFile(ViewOptions& o) {
  // A missing file is not an error: every field keeps its default.
  if (!std::filesystem::exists(o.config_file)) return;
  for (const Ranged& r : kRanged) {
    const std::string v = common::ReadIniString(o.config_file, kSection, r.key, "");
    // An empty or absent integer key leaves the default; a present one must parse and lie in
    // range, and the error names the file, section and key.
    if (!v.empty()) {
      *r.field(o) = ParseRanged(v, o.config_file + " [uploadview] " + r.key, r.min, r.max);
    }
  }
  // The current field value is passed as the fallback, so an absent key leaves the field
  // unchanged.
  for (const TextSetting& t : kTexts) {
    *t.field(o) = common::ReadIniString(o.config_file, kSection, t.key, *t.field(o));
  }
}

}  // namespace

// The arguments are scanned once. Only --config, --help, --version and metrics options take effect
// during the scan; the rest are queued in `given` and applied in order after the file, so a later
// duplicate overwrites an earlier one.
ViewOptions ParseViewOptions(const std::vector<std::string>& args,
                             const std::string& default_config) {
  ViewOptions o;
  o.config_file = default_config;
  // Pairs of option and value, applied after the file.
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--version") {
      o.version = true;
      continue;
    }
    // Metrics options are left to metrics::ParseEndpointOption; when it reports a match, this
    // argument is done.
    if (metrics::ParseEndpointOption(args, i, o.metrics)) continue;
    // A bare word, or a single-dash form other than -h, is refused.
    if (a.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument \"" + a + "\"");
    std::string name = a, value;
    const size_t eq = a.find('=');
    // "--port=0" splits at the first '=', so a value may itself contain '='; without '=', the next
    // argument is the value even if it starts with "--".
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else {
      // A trailing option with no value, such as a lone "--aftersales", fails here.
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      value = args[++i];
    }
    // Applied at once rather than queued, so --config names the file read below wherever it
    // appears among the arguments.
    if (name == "--config") {
      o.config_file = value;
      continue;
    }
    given.emplace_back(name, value);
  }
  // Runs only after every argument has been scanned, so --config has its final value.
  ReadFile(o);
  // Metrics keys are read from the file separately and merged into the metrics options; a nonempty
  // returned string is an error message.
  const std::string metrics_problem = metrics::ApplyEndpointSettings(
      common::ReadIniString(o.config_file, kSection, "MetricsPort", ""),
      common::ReadIniString(o.config_file, kSection, "MetricsAddress", ""), o.metrics);
  if (!metrics_problem.empty()) throw std::invalid_argument(metrics_problem);
  // Each queued option is matched against both tables, and a name found in neither is rejected,
  // only after the file has been read.
  for (const auto& [name, value] : given) {
    bool known = false;
    for (const Ranged& r : kRanged) {
      if (name == r.option) {
        *r.field(o) = ParseRanged(value, name, r.min, r.max);
        known = true;
      }
    }
    for (const TextSetting& t : kTexts) {
      if (name == t.option) {
        *t.field(o) = value;
        known = true;
      }
    }
    if (!known) throw std::invalid_argument("unknown option \"" + name + "\"");
  }
  try {
    // Parsed only to validate the list; the result is discarded and any parse error is rethrown as
    // invalid_argument prefixed with the key name.
    remote::NetworkFilter::Parse(o.allowed_networks);
  } catch (const std::exception& e) {
    throw std::invalid_argument("AllowedNetworks: " + std::string(e.what()));
  }
  // --help and --version need no database; otherwise a connection string that is empty or only
  // whitespace is refused, whether it came from the file or the option.
  if (!o.help && !o.version && common::Trim(o.after_sales).empty()) {
    throw std::invalid_argument("no after-sales database: set AfterSalesConnection in " +
                                o.config_file + " [uploadview] or give --aftersales");
  }
  return o;
}

// Fixed text: the defaults and ranges it names are not read from ViewOptions, so a changed default
// must be changed here too.
std::string ViewUsage() {
  return "Usage: uploadview [options]\n"
         "Serves the upload status of every station and branch (HTML and JSON), read-only.\n"
         "  --config FILE            settings file (section [uploadview]; default uploadview.ini\n"
         "                           in the program's folder)\n"
         "  --aftersales CS          after-sales database connection string "
         "(AfterSalesConnection)\n"
         "  --central CS             central repair database connection string "
         "(CentralConnection)\n"
         "  --address A              listening address (Address, default 127.0.0.1)\n"
         "  --port N                 listening port (Port, default 8215; 0 any free port)\n"
         "  --allowed-networks LIST  CIDR list of allowed clients (AllowedNetworks; empty: all)\n"
         "  --late-intervals N       late after N upload intervals (LateIntervals, default 2)\n"
         "  --grace-minutes N        grace before a newer run counts as not completed\n"
         "                           (IncompleteGraceMinutes, default 15)\n"
         "  --refresh-seconds N      station list read every N seconds (RefreshSeconds, 30)\n"
         "  --threads N              request threads (Threads, default 4)\n"
         "  --command-timeout N      statement time-out in seconds (CommandTimeout, 30)\n"
         "  --metrics-port N         serve /metrics and /healthz on port N (MetricsPort; default\n"
         "                           off; 0 any free port)\n"
         "  --metrics-address A      address of that port (MetricsAddress, default 127.0.0.1)\n"
         "  --help, --version\n";
}

}  // namespace uploadview
