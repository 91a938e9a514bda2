// The main window's logic (TMainForm) without any toolkit: the state of its controls,
// status panels, slot tree and slot log views, and its handlers. The Qt window binds its
// widgets to this state and forwards its events; tests drive it directly.
//
// Contract:
//  - All calls happen on one thread (the window's). Service callbacks reach the model through
//    SlotLogLine, SlotLogClear and StatusChanged, posted to that thread by the window.
//  - A start while listening (or while a start is in progress) never happens: BitStartClick
//    and the show handler return without touching the service then.
//  - With AutoStart set, listening starts when the program has started (ProgramStarted),
//    whether or not the window is ever shown: a machine that boots into the tray receives
//    files at once. Showing the window never starts listening.
//  - The port box holds 1025..50000 (design value 1225) and the time-out box 10..6000
//    (design value 60). A value given to a box is clamped into its range; when the box's
//    value changes, its change handler stores it in the settings and saves them. A save
//    writes only the settings that changed since the last save (or the load), so values an
//    operator edits in the file meanwhile stay.
//  - Every interaction with the operator goes through the UiPort.
//  - Slot log views exist only while listening: stopping discards them with their lines.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "receiver/gui/model/service_control.h"
#include "receiver/settings/service_settings.h"
#include "receiver/settings/ui_port.h"

namespace receiver {

// The window's widgets, told what changed; the state itself is read from the model.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // Buttons, boxes, status panels, node texts and images, the selected node.
  virtual void StateChanged() = 0;
  // Nodes and their log views were added (new ones at the end) or all removed.
  virtual void SlotViewsChanged() = 0;
  virtual void SlotLineAppended(int slot, const std::string& line) = 0;
  virtual void SlotViewCleared(int slot) = 0;
  // The base log view Memo1 changed.
  virtual void BaseViewChanged() = 0;
};

struct SlotNode {
  std::string text;  // "[07]等待" or "[07]处理"
  int image = 1;     // 0 busy, 1 free
  bool operator==(const SlotNode&) const = default;
};

struct MainWindowEnvironment {
  std::string settings_path = SettingsFilePath();
  std::string program_folder;                   // empty: common::ProgramFolder()
  std::function<void(const std::string&)> log;  // default: WriteLevyhallLog
};

class MainWindowModel {
 public:
  static constexpr int kPortMin = 1025, kPortMax = 50000, kPortDesign = 1225;
  static constexpr int kTimeOutMin = 10, kTimeOutMax = 6000, kTimeOutDesign = 60;

  MainWindowModel(ServiceSettings& settings, ServiceControl& service, UiPort& ui,
                  MainWindowEnvironment env = {});

  void SetView(MainWindowView* view) { view_ = view; }

  // Handlers.
  void FormCreate();
  // The program has started, its window created and hidden: starts listening when
  // AutoStart is set.
  void ProgramStarted();
  void FormShow();
  bool FormCloseQuery();  // true: the program may end
  void BitStartClick();
  void BitStopClick();
  void BitSetClick();
  void SetListenPortBox(int value);  // the box is given a value (operator or program)
  void SetTimeOutBox(int value);
  void ThreadTreeViewChange(int index);
  void RefreshStatus();
  void RefreshSlotTree();
  // After the window has closed for good: the service stops and the settings are saved.
  void Shutdown();

  // From the service, on the window's thread.
  void SlotLogLine(int slot, const std::string& line);
  void SlotLogClear(int slot);
  void StatusChanged() { RefreshStatus(); }
  // The base log view's message: empty Memo1, then the stopped or waiting line.
  void BaseViewMessage();

  // State shown by the window.
  const std::string& caption() const { return caption_; }
  bool first_show() const { return first_show_; }
  int listen_port_box() const { return listen_port_box_; }
  int time_out_box() const { return time_out_box_; }
  bool listenport_enabled() const { return listenport_enabled_; }
  bool time_out_enabled() const { return time_out_enabled_; }
  bool start_enabled() const { return start_enabled_; }
  bool stop_enabled() const { return stop_enabled_; }
  bool settings_enabled() const { return settings_enabled_; }
  const std::array<std::string, 4>& panels() const { return panels_; }
  const std::vector<SlotNode>& nodes() const { return nodes_; }
  const std::vector<std::vector<std::string>>& slot_lines() const { return slot_lines_; }
  const std::vector<std::string>& base_lines() const { return base_lines_; }
  int selected_node() const { return selected_node_; }
  int selected_slot() const { return selected_slot_; }

  // "[" + index as two digits + "]".
  static std::string SlotTag(int index);

 private:
  void ListenPortChange();
  void SpeTimeOutChange();
  void Save();
  void Notify();

  ServiceSettings& settings_;
  ServiceSettings saved_;  // the settings as the file last held them: only changes are written
  ServiceControl& service_;
  UiPort& ui_;
  MainWindowEnvironment env_;
  MainWindowView* view_ = nullptr;

  std::string caption_;
  bool first_show_ = true;
  bool starting_ = false;
  int listen_port_box_ = kPortDesign;
  int time_out_box_ = kTimeOutDesign;
  bool listenport_enabled_ = true;
  bool time_out_enabled_ = true;
  bool start_enabled_ = true;
  bool stop_enabled_ = false;
  bool settings_enabled_ = true;
  std::array<std::string, 4> panels_;
  std::vector<SlotNode> nodes_;
  std::vector<std::vector<std::string>> slot_lines_;
  std::vector<std::string> base_lines_;
  int selected_node_ = -1;
  int selected_slot_ = 0;
};

}  // namespace receiver
