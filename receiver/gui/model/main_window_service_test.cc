// The window's logic against the real receiving service on a free loopback port. Service
// callbacks are queued by a stand-in for the window's thread and applied by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "common/test_support.h"
#include "receiver/gui/model/main_window_model.h"
#include "receiver/settings/fake_ui_port.h"

namespace receiver {
namespace {

using namespace std::chrono_literals;

// Posts every callback to a queue that the test (the "window's thread") drains.
class QueueingObserver : public ServiceObserver {
 public:
  // Holds a reference to the caller's pointer, so the observer can be handed to the service before
  // the model exists. The pointer must be set before the first Drain.
  explicit QueueingObserver(MainWindowModel*& model) : model_(model) {}
  void OnSlotLogLine(int slot, const std::string& line) override {
    // Called on the service's threads; the model is touched only when the test drains the queue.
    Post([this, slot, line] { model_->SlotLogLine(slot, line); });
  }
  void OnSlotLogClear(int slot) override {
    Post([this, slot] { model_->SlotLogClear(slot); });
  }
  void OnStatusChanged(int, int) override {
    Post([this] { model_->StatusChanged(); });
  }
  void Drain() {
    // Swaps the queue out under the lock and runs the jobs after releasing it, so service threads
    // can keep posting meanwhile. Jobs posted during the run wait for the next Drain.
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

 private:
  void Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  MainWindowModel*& model_;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
};

// Connects to the loopback port and returns the socket, or -1 when the connect fails.
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 10-second receive timeout keeps a later recv from blocking the test forever.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(MainWindowWithService, StartServeStopQuestionAndForcedStop) {
  common::testing::TempDir dir;
  ServiceSettings settings;
  settings.MaxConnectCount = 2;
  MainWindowEnvironment env;
  env.settings_path = dir.path() + "/Brellix/03020101.reg";
  env.program_folder = dir.path();
  env.log = [](const std::string&) {};
  testing::FakeUiPort ui;
  ReceiverService service;
  ReceiverServiceControl control(service);
  MainWindowModel* model_ptr = nullptr;
  QueueingObserver observer(model_ptr);
  service.SetObserver(&observer);
  // model_ptr is set on the next line, before FormCreate, so every callback queued from then on
  // finds the model.
  MainWindowModel model(settings, control, ui, env);
  model_ptr = &model;
  model.FormCreate();
  model.FormShow();

  // Changed after FormShow and before the start. Port 0 makes the system pick a free port, which
  // is read back through ListeningPort.
  settings.ListenPort = 0;  // a free port, chosen by the system
  model.BitStartClick();
  ASSERT_TRUE(service.IsListening()) << (ui.messages.empty() ? "" : ui.messages[0].text);
  model.BitStartClick();  // never a second start while listening
  EXPECT_TRUE(service.IsListening());
  const int port = service.ListeningPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(model.stop_enabled());
  EXPECT_EQ(model.nodes().size(), 2u);

  int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  char greeting[32];
  // MSG_WAITALL waits for the whole 32-byte greeting, whose first four bytes the test expects to
  // be "7000".
  ASSERT_EQ(::recv(client, greeting, sizeof greeting, MSG_WAITALL), 32);
  EXPECT_EQ(std::string(greeting, 4), "7000");
  bool busy = false;
  // Polls for up to 500 rounds of 10 ms, draining callbacks each round, until slot 0 shows busy
  // and has its connection line after the waiting line.
  for (int i = 0; i < 500 && !busy; ++i) {
    observer.Drain();
    busy = model.nodes()[0].image == 0 && model.slot_lines()[0].size() >= 2;
    if (!busy) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(busy);
  EXPECT_EQ(model.nodes()[0].text, "[00]处理");
  EXPECT_EQ(model.panels()[2], "当前连接/最大连接：1/2");
  EXPECT_NE(model.slot_lines()[0][1].find("★127.0.0.1:"), std::string::npos);

  // Stop with a connection: Cancel keeps everything; Yes ends it.
  ui.answers = {MessageAnswer::kCancel};
  model.BitStopClick();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "当前还有连接,强行停止?");
  EXPECT_TRUE(service.IsListening());
  EXPECT_EQ(service.ActiveCount(), 1);

  ui.answers = {MessageAnswer::kYes};
  model.BitStopClick();
  EXPECT_FALSE(service.IsListening());
  // Applies the callbacks posted by the forced stop before the window state is checked.
  observer.Drain();
  EXPECT_TRUE(model.nodes().empty());
  EXPECT_TRUE(model.start_enabled());
  EXPECT_EQ(model.panels()[2], "最大连接：2");
  char c;
  // Zero (closed) and -1 (error) both show that the connection ended.
  EXPECT_LE(::recv(client, &c, 1, 0), 0);  // the connection was closed, no further frame
  ::close(client);
  // The observer is destroyed before the service, so the service must not keep a pointer to it.
  service.SetObserver(nullptr);
}

}  // namespace
}  // namespace receiver
