// The application-wide error handler's log line for an error no other code handled.
#pragma once

#include <exception>
#include <string>

namespace receiver {

// "UnHandle Exception[" + the error's kind + "]: " + its message. The kind is the error's
// C++ type name (demangled, e.g. "std::runtime_error").
std::string UnhandledExceptionLine(const std::exception& error);
// For an error that is not a std::exception: kind "unknown", empty message.
std::string UnhandledUnknownLine();

}  // namespace receiver
