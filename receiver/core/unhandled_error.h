// The application-wide error handler's log line for an error no other code handled: the
// window's event handler and the headless program's outer handler write the same line.
#pragma once

#include <exception>
#include <string>

namespace receiver {

// "UnHandle Exception[" + the error's kind + "]: " + its message. The kind is the error's
// C++ type name, readable (demangled, e.g. "std::runtime_error", "receiver::UnpackError").
std::string UnhandledExceptionLine(const std::exception& error);
// For an error that is not a std::exception: kind "unknown", empty message.
std::string UnhandledUnknownLine();
// The line for the error `error` holds (either form above); for use inside catch (...).
std::string UnhandledErrorLine(const std::exception_ptr& error);

}  // namespace receiver
