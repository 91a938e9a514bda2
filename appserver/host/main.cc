// Ledgerwell: the repair application server.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "appserver/host/headless_host.h"
#include "appserver/module/dms_identity.h"
#include "common/program_version.h"

// Exit codes: 0 after printing the version, 2 when the options don't parse (with the usage text),
// 1 when the host throws, otherwise whatever RunHost returns.
int main(int argc, char** argv) {
  if (common::PrintVersionIfAsked(argc, argv, "Ledgerwell", appserver::kServerVersion)) return 0;
  // The program name is dropped before parsing.
  std::vector<std::string> args(argv + 1, argv + argc);
  appserver::HostOptions options;
  try {
    options = appserver::ParseHostOptions(args);
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: " << e.what() << "\n\n" << appserver::HostUsage();
    return 2;
  }
  try {
    return appserver::RunHost(options);
  } catch (const std::exception& e) {
    std::cerr << "Ledgerwell: " << e.what() << "\n";
    return 1;
  }
}
