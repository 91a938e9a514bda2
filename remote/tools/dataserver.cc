// dataserver: publishes generic SQL classes over the remote-data transport.
//
//   dataserver --port 2211
//     --class
//     "Harrowgate.HarrowgateRemote={1224D098-96D8-45AB-9A89-C05676DACECD}=Provider=SQLite;Data
//     Source=/srv/db;Initial Catalog=AS"
//
// Each class gets its own connection per client (from its connection string) and a provider
// `tmp_dsp` that runs the client's SQL: queries, commands without a result, and edits of a
// fetched result. It stands in for outside application servers in tests and demos.
// The classes are written to a registration file for the run only (--registry, default a
// private file in a temporary folder) and removed again when the server stops on SIGTERM or
// SIGINT. Once listening it prints "listening on <address>:<port>" on standard output.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/program_version.h"
#include "common/secret_mask.h"
#include "common/text_util.h"
#include "remote/provider/sql_class.h"
#include "remote/registry.h"
#include "remote/sockserv/serving_link.h"
#include "remote/transport/server.h"
#include "remote/transport/server_limits.h"

namespace {

// At --help the two %s slots are filled with the limit options' text and then the socket-server
// options' text. This is a printf format, so any literal % would need doubling.
const char kUsage[] =
    "Usage: dataserver [options] --class ProgID={CLSID}=<connection string> [--class ...]\n"
    "\n"
    "Publishes generic SQL classes over the remote-data transport. Every class offers the\n"
    "provider tmp_dsp, which runs the SQL a client sends (queries, commands, edits).\n"
    "\n"
    "Options:\n"
    "  --class ProgID={CLSID}=CONN  a class, its class id and its database connection string\n"
    "                               (repeat for more classes)\n"
    "  --port N                     TCP port to listen on (default 211; 0 = any free port)\n"
    "  --address A                  address to listen on (default 127.0.0.1)\n"
    "  --registry PATH              registration file for the run (default: a private file\n"
    "                               in a temporary folder)\n"
    "  --help                       this text\n"
    "\n"
    "Limits that protect the server from clients (a client beyond them is refused or closed):\n"
    "\n"
    "%s"
    "\n"
    "Through the socket server (one port for every class of the machine):\n"
    "\n"
    "%s"
    "\n"
    "Stops on SIGTERM or SIGINT. Prints \"listening on <address>:<port>\" once ready.\n";

// One parsed --class: its ProgID, normalized class id and help text, and the connection string
// from which each client's module is made.
struct ClassSpec {
  remote::ClassInfo info;
  std::string connection_string;
};

// Log goes to the server, the link and every module, which may call it from several threads; the
// mutex keeps lines whole.
std::mutex g_log_mutex;

void Log(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::cerr << "dataserver: " << line << std::endl;
}

// Exit code 2 marks bad usage; the integration test expects it for a malformed --class.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "dataserver: " << message << "\n(see dataserver --help)" << std::endl;
  std::exit(2);
}

// "ProgID={CLSID}=connection string"; the connection string keeps its own "=" signs.
ClassSpec ParseClass(const std::string& text) {
  // Splits only at the first two "=": for "A=<class id>=Provider=SQLite;Data Source=f" the ProgID
  // is "A" and the connection string is "Provider=SQLite;Data Source=f", untrimmed. An empty
  // ProgID, a missing second "=", an invalid class id or a blank connection string each end the
  // program with code 2.
  size_t first = text.find('=');
  if (first == std::string::npos || first == 0) {
    Fail("--class needs ProgID={CLSID}=<connection string>, got \"" + text + "\"");
  }
  size_t second = text.find('=', first + 1);
  if (second == std::string::npos) {
    Fail("--class " + text.substr(0, first) + " has no connection string");
  }
  ClassSpec spec;
  spec.info.prog_id = common::Trim(text.substr(0, first));
  std::string clsid = common::Trim(text.substr(first + 1, second - first - 1));
  if (!remote::LooksLikeClsid(clsid)) {
    Fail("--class " + spec.info.prog_id + ": \"" + clsid + "\" is not a class id");
  }
  spec.info.clsid = remote::NormalizeClsid(clsid);
  spec.info.help = spec.info.prog_id + " (generic SQL class)";
  spec.connection_string = text.substr(second + 1);
  if (common::TrimView(spec.connection_string).empty()) {
    Fail("--class " + spec.info.prog_id + " has an empty connection string");
  }
  return spec;
}

int ParsePort(const std::string& text) {
  long long v = 0;
  // 0 is allowed and means any free port, which server.port() later reports.
  if (!common::ParseInt(text, v) || v < 0 || v > 65535) Fail("bad port \"" + text + "\"");
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "dataserver")) return 0;
  std::vector<ClassSpec> classes;
  std::string address = "127.0.0.1";
  int port = 211;
  std::string registry_path;
  remote::sockserv::ServingMode serving;
  remote::ServerOptions options;
  const std::vector<std::string> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // For "--name=value" the value is the text after the first "="; otherwise the next argument is
    // taken and i moves past it. A missing value ends the program with code 2.
    auto value = [&]() -> std::string {
      size_t eq = arg.find('=');
      if (arg.rfind("--", 0) == 0 && eq != std::string::npos && arg.rfind("--class", 0) != 0) {
        return arg.substr(eq + 1);
      }
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    size_t index = static_cast<size_t>(i);
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, remote::ServerLimitOptionsUsage().c_str(),
                  remote::sockserv::ServingUsage().c_str());
      return 0;
    } else if (arg.starts_with("-") && arg != "--class" && !arg.starts_with("--class=") && [&] {
                 try {
                   return remote::sockserv::ParseServingOption(args, index, serving);
                 } catch (const std::invalid_argument& e) {
                   Fail(e.what());
                 }
               }()) {
      i = static_cast<int>(index);
    } else if (arg == "--class") {
      classes.push_back(ParseClass(value()));
    } else if (arg.rfind("--class=", 0) == 0) {
      classes.push_back(ParseClass(arg.substr(8)));
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      port = ParsePort(value());
    } else if (arg == "--address" || arg.rfind("--address=", 0) == 0) {
      address = value();
    } else if (arg == "--registry" || arg.rfind("--registry=", 0) == 0) {
      registry_path = value();
    } else if (const remote::ServerLimit* limit =
                   remote::FindLimitByOption(arg.substr(0, arg.find('=')))) {
      try {
        remote::SetServerLimit(*limit, value(), options);
      } catch (const std::invalid_argument& e) {
        Fail(std::string(limit->option) + ": " + e.what());
      }
    } else {
      Fail("unknown argument \"" + arg + "\"");
    }
  }
  if (classes.empty()) Fail("no --class given");

  // A private registration file unless one is named.
  std::string private_dir;
  if (registry_path.empty()) {
    // mkdtemp replaces XXXXXX in place and creates a folder only the owner can use. Its path is
    // kept, so the folder and file are removed at the end.
    std::string tmpl = (std::filesystem::temp_directory_path() / "dataserver-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) Fail("cannot create a temporary folder");
    private_dir = tmpl;
    registry_path = private_dir + "/classes.ini";
  }

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  remote::ClassRegistry registry;
  remote::RegistrationFile file(registry_path);
  int status = 0;
  try {
    for (const ClassSpec& spec : classes) {
      std::string conn = spec.connection_string;
      // The factory keeps its own copy of the connection string and builds a fresh generic SQL
      // module on each call. The log shows the string only with its password masked.
      registry.Add(spec.info, [conn] { return remote::provider::MakeGenericSqlModule(conn, Log); });
      file.Register(spec.info);
      Log("class " + spec.info.prog_id + " " + spec.info.clsid + " on " +
          common::MaskConnectionPassword(conn));
    }

    options.address = address;
    options.port = static_cast<uint16_t>(port);
    options.classes = &registry;
    options.registration_file = registry_path;
    options.log = Log;
    // The server listens on its own port unless only the socket server was chosen.
    options.listen = serving.listen || !serving.sockserv;
    remote::Server server(options);
    server.Start();
    std::vector<remote::ClassInfo> infos;
    for (const ClassSpec& spec : classes) infos.push_back(spec.info);
    auto link = remote::sockserv::StartServingLink(serving, server, infos, Log);
    if (options.listen) {
      // std::endl flushes, so a parent reading through a pipe sees the line at once. With --port
      // 0, server.port() gives the port actually bound.
      std::cout << "listening on " << address << ":" << server.port() << std::endl;
    } else {
      // The line tells whoever started us that the classes can be reached: wait (at most 5 s)
      // until the link has announced them to the socket server.
      for (int i = 0; i < 500 && link && !link->announced(); ++i) {
        // At most 500 rounds of 10 ms; the line is printed even if the announcement never comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::cout << "serving through the socket server" << std::endl;
    }

    int sig = 0;
    // Returns on the first SIGTERM or SIGINT.
    sigwait(&stop_signals, &sig);
    Log(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    // The link is ended before the server it was started with is stopped.
    link.reset();
    server.Stop();
  } catch (const std::exception& e) {
    Log(e.what());
    // A failure while registering, starting or serving is logged and gives exit code 1; the
    // classes are still unregistered below.
    status = 1;
  }
  for (const ClassSpec& spec : classes) {
    try {
      // Each class is unregistered on its own, so one failure is logged and the rest are still
      // removed.
      file.Unregister(spec.info.clsid);
    } catch (const std::exception& e) {
      Log(std::string("cannot unregister ") + spec.info.prog_id + ": " + e.what());
    }
  }
  if (!private_dir.empty()) {
    std::error_code ec;
    // This form of remove_all reports errors through ec instead of throwing, so cleanup cannot
    // change the exit status.
    std::filesystem::remove_all(private_dir, ec);
  }
  return status;
}
