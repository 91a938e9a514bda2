/*
 * Passes every event through QApplication::notify inside a try block. An exception that escapes a
 * handler becomes one line, built by UnhandledExceptionLine or UnhandledUnknownLine, and is
 * written through log_. notify then answers false as if the event went unhandled.
 */
#include "receiver/gui/application.h"

#include "common/daily_log.h"
#include "receiver/core/unhandled_error.h"

namespace receiver {

DockrecvApplication::DockrecvApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      log_([](const std::string& line) { common::WriteLevyhallLog(line); }) {}

bool DockrecvApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    log_(UnhandledExceptionLine(e));
  } catch (...) {
    log_(UnhandledUnknownLine());
  }
  return false;
}

}  // namespace receiver
