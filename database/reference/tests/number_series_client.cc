// Test helper: one client of a document-number series in a process of its own.
//
//   number_series_client <connection string> <procedure> <fwzh> <fc> <count>
//
// Waits for a line on standard input (so that several clients start at once), then calls
// the number procedure <count> times on its own connection and prints each number on a line
// of standard output. A failure prints "error: <message>" and ends with status 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/procedures.h"
#include "database/reference/reference.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <connection string> <procedure> <fwzh> <fc> <count>\n",
                 argv[0]);
    return 2;
  }
  const std::string procedure = argv[2];
  const int count = std::stoi(argv[5]);
  try {
    db::reference::RegisterRepairProcedures();
    const db::ProcedureDef* def = db::FindProcedure(procedure);
    if (!def) throw db::Error("no procedure " + procedure);
    auto con = db::Connection::Open(argv[1]);
    con->SetCommandTimeout(60);
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < count; ++i) {
      std::vector<db::ProcParam> params;
      for (size_t p = 0; p < def->params.size(); ++p) {
        const auto& spec = def->params[p];
        db::Value value = p == 0 ? db::Value(argv[3]) : p == 1 ? db::Value(argv[4]) : db::Value();
        params.push_back({spec.name, spec.direction, spec.type, spec.size, value});
      }
      con->CallProcedure(procedure, params);
      std::cout << params.back().value.ToText() << '\n';
    }
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
