// The window program's application object with the application-wide error handler: an
// error that escapes every event handler is written to the service's log as
// "UnHandle Exception[<kind>]: <message>" and otherwise ignored.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace receiver {

class DockrecvApplication : public QApplication {
 public:
  DockrecvApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Where the handler writes (default: the service's daily log).
  void SetErrorLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

 private:
  std::function<void(const std::string&)> log_;
};

}  // namespace receiver
