/*
 * Builds the log line for an error no other code handled, taking the error's type from RTTI and
 * demangling it through the C++ ABI, with a fixed line for errors that are not std::exception.
 */
#include "receiver/core/unhandled_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace receiver {

std::string UnhandledExceptionLine(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, released with std::free by the unique_ptr. On
  // failure status is nonzero and the mangled name is used as it stands.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string kind = status == 0 && demangled ? demangled.get() : mangled;
  return "UnHandle Exception[" + kind + "]: " + error.what();
}

std::string UnhandledUnknownLine() {
  return "UnHandle Exception[unknown]: ";
}

std::string UnhandledErrorLine(const std::exception_ptr& error) {
  try {
    // A null pointer skips the rethrow and reaches the unknown line. A thrown non-std::exception
    // value, such as an int, is swallowed by catch (...).
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return UnhandledExceptionLine(e);
  } catch (...) {
  }
  return UnhandledUnknownLine();
}

}  // namespace receiver
