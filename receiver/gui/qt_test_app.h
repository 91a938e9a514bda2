// Test helper: one application object (the program's own) for the whole test program, on the
// offscreen platform unless the caller chose another.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "receiver/gui/application.h"

namespace receiver::testing {

inline DockrecvApplication& TestApp() {
  static int argc = 1;
  static char name[] = "receiver_gui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static DockrecvApplication* app = new DockrecvApplication(argc, argv);
  return *app;
}

// Processes events until `done` holds or `ms` milliseconds have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

}  // namespace receiver::testing
