// Test support: runs the real Dockrecv program headless in a folder of its own, with its own
// settings file, on a free loopback port, and speaks the upload exchange as a client.
#pragma once

#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace receiver::testing {

// Path of the Dockrecv binary under test (set by main from --dockrecv=).
extern std::string g_dockrecv_binary;

class DockrecvProcess {
 public:
  // `settings` are REGEDIT4 value lines ("\"Name\"=dword:00000001") added to the key after
  // ServerIP 127.0.0.1 and ListenPort 0 (a free port chosen by the system).
  // `clock` is the fixed local time "yyyymmddhhmmss" (empty: the real clock).
  DockrecvProcess(const std::string& settings_lines, const std::string& clock);
  ~DockrecvProcess();

  // Starts the program and waits for its listening line. False when it exited instead
  // (exit_status() then tells how).
  bool Start();
  // The exit status of a program that ended by itself in Start() (-1: it did not, or by a
  // signal).
  int exit_status() const { return exit_status_; }
  // SIGTERM, then waits (bounded); returns the exit status (-1 when it had to be killed).
  int Stop();
  // SIGKILL, as a power cut or an out-of-memory kill would end it; Start() may follow.
  void Kill();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string program_folder() const { return dir_.path() + "/prog/"; }
  std::string root_folder() const { return dir_.path() + "/root/"; }
  std::string temp_folder() const { return dir_.path() + "/"; }
  std::string settings_file() const { return dir_.path() + "/config/Brellix/03020101.reg"; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits (bounded) until standard output contains `text`.
  bool WaitForOutput(const std::string& text) const;

 private:
  common::testing::TempDir dir_;
  std::string clock_;
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
};

// One reply frame as received.
struct Frame {
  bool complete = false;  // header and body arrived
  std::string header;     // the 32 header bytes
  std::string code;
  std::string date;
  std::string body;  // GBK bytes
};

class UploadClient {
 public:
  // `source`: the local address to connect from (another loopback address plays another
  // machine); null: the system's choice.
  explicit UploadClient(int port, const char* source = nullptr);
  ~UploadClient();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  Frame ReadFrame();
  bool Send(const std::string& bytes);
  void ShutdownWrite();
  void Close();
  // True when the server closed the connection without sending another byte.
  bool SeesClose();

 private:
  int fd_ = -1;
};

// 64-byte request header: code (4), date (8), submitter (15, space-filled), length text
// (37, space-filled).
std::string RequestHeaderBytes(const std::string& code, const std::string& date,
                               const std::string& submitter, const std::string& length_text);

// Files (regular) anywhere below `folder`, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& folder);

}  // namespace receiver::testing
