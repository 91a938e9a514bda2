/*
 * Builds the log lines for errors that reach the application-wide handler, naming a std::exception
 * by its demangled dynamic type.
 */
#include "receiver/gui/model/error_handler.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace receiver {

std::string UnhandledExceptionLine(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangled buffer is malloc'd and freed by std::free. On failure the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string kind = status == 0 && demangled ? demangled.get() : mangled;
  return "UnHandle Exception[" + kind + "]: " + error.what();
}

std::string UnhandledUnknownLine() {
  return "UnHandle Exception[unknown]: ";
}

}  // namespace receiver
