/*
 * Turns the argument list into a mode, metrics options and an error message, and holds the usage
 * text. Each argument is first offered to the metrics parser; anything else must be one of the
 * mode flags. Parsing stops at the first unknown argument or at --help. The checks for conflicting
 * modes and for metrics without --headless run after the loop.
 */
#include "uploader/program_options.h"

#include <stdexcept>

namespace uploader {

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions o;
  int modes = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    try {
      // Recognised metrics options are handled by the metrics parser; an invalid value throws
      // std::invalid_argument, whose message becomes the error.
      if (metrics::ParseEndpointOption(args, i, o.metrics)) continue;
    } catch (const std::invalid_argument& e) {
      o.error = e.what();
      return o;
    }
    if (a == "--help" || a == "-h") {
      // --help returns at once, so arguments after it are not checked, while those before it
      // already were.
      o.mode = ProgramMode::kHelp;
      return o;
    } else if (a == "--headless") {
      o.mode = ProgramMode::kHeadless;
      // Every mode flag is counted, so a repeated "--once --once" also makes modes exceed one.
      ++modes;
    } else if (a == "--once") {
      o.mode = ProgramMode::kOnce;
      ++modes;
    } else {
      o.error = "unknown argument \"" + a + "\"";
      return o;
    }
  }
  // For example, "--headless --once" leaves mode at kOnce, because the last flag wins, but sets
  // this error.
  if (modes > 1) o.error = "--headless and --once exclude each other";
  // This check runs only when there is no other error, so the mode-conflict message takes
  // priority.
  if (o.error.empty() && o.metrics.enabled() && o.mode != ProgramMode::kHeadless)
    o.error = "--metrics-port needs --headless";
  return o;
}

// The usage text is a string literal, so the returned pointer stays valid for the whole program.
const char* ProgramUsage() {
  return "Usage: Ferrysend [--headless | --once | --help]\n"
         "\n"
         "The upload service: copies every station's changed rows of the local repair database\n"
         "to the brand's central repair database through the central Ledgerwell, and reports\n"
         "each station to the after-sales server.\n"
         "\n"
         "  (no option)   the window in the tray; runs start every sjsjjg minutes\n"
         "  --headless    no window: the same timers, log lines also on standard output;\n"
         "                SIGTERM or SIGINT ends after the statement batch in flight;\n"
         "                under a service manager (INVOCATION_ID or NOTIFY_SOCKET set) a\n"
         "                restart request ends it with exit status 75 for the manager to\n"
         "                start it again (elsewhere Rekindler restarts it)\n"
         "  --once        one upload run now, progress per station and table on standard\n"
         "                output; exit status 0 when every station completed, 1 otherwise\n"
         "  --version     print the version and end\n"
         "  --metrics-port N      with --headless: serve /metrics and /healthz on port N\n"
         "                        (default: configure.ini [Metrics] port, else off; 0 picks a\n"
         "                        free port, printed at start)\n"
         "  --metrics-address A   address of that port (default: [Metrics] address, else\n"
         "                        127.0.0.1)\n"
         "  --help        this text\n"
         "\n"
         "Settings: configure.ini beside the program. Section DATABASE: driver, server,\n"
         "database, username, password, psi (the local repair database). Section upLoadSet:\n"
         "CentralAddressList (hosts of the central servers, each followed by \"/\"; default\n"
         "127.0.0.1/; SpreadCentralHosts=1 starts each station at the host its number\n"
         "picks), RepairPort and AfterSalesPort (default 211), sjsjjg (interval in\n"
         "minutes, default 30), cp, upLoadtime, wllx (shown by the window), ReportFolder (run\n"
         "reports, default reports/ beside the program) and ReportDays (kept, default 30).\n"
         "Log: log/err<yyMMdd>.log beside the program. With $WORKSHOP_DATA_DIR set, configure.ini\n"
         "and log/ are there instead. Log files older than [Log] KeepDays (default 90) are\n"
         "removed. SIGHUP does not end it (the log is opened for every line). Under systemd\n"
         "(Type=notify) it reports readiness and watchdog pings.\n";
}

}  // namespace uploader
