/*
 * Holds the main window's state and handlers without any toolkit and keeps them in step with the
 * service and the settings file. RefreshStatus is the hub: it asks the service whether it is
 * listening, rebuilds the status panels, slot nodes and control enables, then notifies the view.
 * Handlers change settings_ and call Save, which writes only the differences from saved_. Slot log
 * lines are stored per slot, so a view created later can be filled with them.
 */
#include "receiver/gui/model/main_window_model.h"

#include <algorithm>
#include <cstdio>

#include "common/daily_log.h"
#include "common/program_folder.h"
#include "receiver/gui/model/main_window_text.h"

namespace receiver {

namespace text = main_window_text;

MainWindowModel::MainWindowModel(ServiceSettings& settings, ServiceControl& service, UiPort& ui,
                                 MainWindowEnvironment env)
    : settings_(settings), saved_(settings), service_(service), ui_(ui), env_(std::move(env)) {
  // An empty program folder falls back to the program's own folder. A trailing separator is added
  // so names like UpFiles/ can be appended directly.
  if (env_.program_folder.empty()) env_.program_folder = common::ProgramFolder();
  env_.program_folder = common::WithTrailingSeparator(env_.program_folder);
  if (!env_.log) env_.log = [](const std::string& line) { common::WriteLevyhallLog(line); };
}

std::string MainWindowModel::SlotTag(int index) {
  char buf[24];
  // The index is padded to two digits: 7 gives "[07]" and 12 gives "[12]".
  std::snprintf(buf, sizeof buf, "[%02d]", index);
  return buf;
}

void MainWindowModel::Notify() {
  if (view_) view_->StateChanged();
}

void MainWindowModel::Save() {
  const SaveOutcome saved = SaveChangedSettings(saved_, settings_, env_.settings_path);
  if (!saved.ok) {
    env_.log("SaveSettings Error " + env_.settings_path + ": " + saved.error);
    return;
  }
  // saved_ moves forward only after a successful write, so a failed save's changes are written by
  // the next one.
  saved_ = settings_;
}

void MainWindowModel::FormCreate() {
  caption_ = text::kCaption;
  first_show_ = true;
  // The boxes start at their design values, so a stored value equal to one returns early and is
  // not saved again. Because ListenPortChange skips RefreshStatus before the first show,
  // RefreshStatus is called explicitly here.
  SetTimeOutBox(settings_.MaxTimeOut);
  SetListenPortBox(settings_.ListenPort);
  RefreshStatus();
}

void MainWindowModel::ProgramStarted() {
  if (settings_.AutoStart) BitStartClick();
}

void MainWindowModel::FormShow() {
  // Showing never starts listening: with AutoStart the program started it already
  // (ProgramStarted), otherwise only the operator's Start does.
  first_show_ = false;
}

bool MainWindowModel::FormCloseQuery() {
  // start_enabled_ is true only when the service is not listening and no start is under way. In
  // that case exit is offered with OK/Cancel; otherwise the operator is told the service is still
  // running and exit is refused.
  if (start_enabled_) {
    return ui_.ShowMessage(text::kConfirmTitle, std::string(text::kConfirmClose) + caption_ + "？",
                           MessageIcon::kQuestion, MessageButtons::kOkCancel) == MessageAnswer::kOk;
  }
  ui_.ShowMessage(text::kConfirmTitle, text::kStillRunning, MessageIcon::kInformation,
                  MessageButtons::kOk);
  return false;
}

void MainWindowModel::BitStartClick() {
  // Together, starting_ and IsListening make a second start, during or after a first one, return
  // without touching the service.
  if (starting_ || service_.IsListening()) return;
  // Defaults filled in here stay in settings_ and are written by the next Save.
  if (settings_.ServerIP.empty()) settings_.ServerIP = "127.0.0.1";
  if (settings_.FilePath.empty()) settings_.FilePath = env_.program_folder + "UpFiles/";
  starting_ = true;
  // The controls are disabled and the view notified before Start is called.
  start_enabled_ = false;
  settings_enabled_ = false;
  Notify();
  StartResult result = service_.Start(ToServiceOptions(settings_, env_.program_folder));
  starting_ = false;
  if (!result.ok) {
    ui_.ShowMessage(text::kCaption, result.message, MessageIcon::kError, MessageButtons::kOk);
  }
  RefreshStatus();
}

void MainWindowModel::BitStopClick() {
  // Stop refuses while connections are active, and only then is the operator asked; Yes forces the
  // stop.
  if (service_.Stop() == StopResult::kConnectionsActive) {
    if (ui_.ShowMessage(text::kConfirmTitle, text::kForceStop, MessageIcon::kQuestion,
                        MessageButtons::kYesCancel) == MessageAnswer::kYes) {
      service_.ForceStop();
    }
  }
  RefreshStatus();
}

void MainWindowModel::BitSetClick() {
  ui_.RunSettingsDialog();
  RefreshStatus();
}

void MainWindowModel::SetListenPortBox(int value) {
  // For example, 80 becomes 1025 and 60000 becomes 50000; a clamped value equal to the current one
  // changes nothing.
  value = std::clamp(value, kPortMin, kPortMax);
  if (value == listen_port_box_) return;
  listen_port_box_ = value;
  ListenPortChange();
}

void MainWindowModel::SetTimeOutBox(int value) {
  value = std::clamp(value, kTimeOutMin, kTimeOutMax);
  if (value == time_out_box_) return;
  time_out_box_ = value;
  SpeTimeOutChange();
}

void MainWindowModel::ListenPortChange() {
  settings_.ListenPort = listen_port_box_;
  Save();
  // Until the window is first shown, only the settings change; after that, the status panels are
  // rebuilt to show the new port.
  if (!first_show_) RefreshStatus();
}

void MainWindowModel::SpeTimeOutChange() {
  settings_.MaxTimeOut = time_out_box_;
  Save();
  Notify();
}

void MainWindowModel::ThreadTreeViewChange(int index) {
  // Indices outside the nodes are ignored. The chosen slot is kept in selected_slot_, so
  // RefreshSlotTree keeps it selected across refreshes.
  if (index < 0 || index >= static_cast<int>(nodes_.size())) return;
  selected_slot_ = index;
  selected_node_ = index;
  panels_[1] = SlotTag(selected_slot_) + text::kSlotThread;
  Notify();
}

void MainWindowModel::RefreshStatus() {
  panels_[0] = "<" + settings_.ServerIP + ":" + std::to_string(settings_.ListenPort) + ">";
  panels_[3] = text::kStatusName;
  // When not listening, the panels show the maximum connection count, and all slot nodes and their
  // lines are dropped with one SlotViewsChanged; the controls are enabled unless a start is under
  // way.
  if (!service_.IsListening()) {
    panels_[1].clear();
    panels_[2] = text::kMaxConnect + std::to_string(settings_.MaxConnectCount);
    if (!nodes_.empty()) {
      nodes_.clear();
      slot_lines_.clear();
      selected_node_ = -1;
      if (view_) view_->SlotViewsChanged();
    }
    bool enabled = !starting_;
    listenport_enabled_ = time_out_enabled_ = start_enabled_ = settings_enabled_ = enabled;
    stop_enabled_ = false;
  } else {
    panels_[1] = SlotTag(selected_slot_) + text::kSlotThread;
    panels_[2] = text::kActiveOfMax + std::to_string(service_.ActiveCount()) + "/" +
                 std::to_string(settings_.MaxConnectCount);
    RefreshSlotTree();
    listenport_enabled_ = time_out_enabled_ = start_enabled_ = settings_enabled_ = false;
    stop_enabled_ = true;
  }
  Notify();
}

void MainWindowModel::RefreshSlotTree() {
  // MaxConnectCount is clamped to 1..kSlotTableSize-1, so a count of 0 still shows one slot.
  const int count = std::clamp(settings_.MaxConnectCount, 1, kSlotTableSize - 1);
  // Nodes only grow here; each new slot gets a waiting line, and the view is told once.
  if (static_cast<int>(nodes_.size()) < count) {
    for (int i = static_cast<int>(nodes_.size()); i < count; ++i) {
      nodes_.push_back({SlotTag(i) + text::kSlotFree, 1});
      slot_lines_.push_back({SlotTag(i) + text::kSlotThread + text::kSlotWaitingLine});
    }
    if (view_) view_->SlotViewsChanged();
  }
  const SlotTable slot_table = service_.Slots();
  for (int i = 0; i < count; ++i) {
    // Each refresh reads slot i's state from the service's table; the image index follows
    // SlotImage, with 0 for busy and 1 for free.
    const bool busy = slot_table[i].in_use;
    nodes_[i] = {SlotTag(i) + (busy ? text::kSlotBusy : text::kSlotFree), busy ? 0 : 1};
  }
  if (selected_slot_ < 0 || selected_slot_ >= count) selected_slot_ = 0;
  selected_node_ = selected_slot_;
}

void MainWindowModel::SlotLogLine(int slot, const std::string& line) {
  if (slot < 0 || slot >= static_cast<int>(slot_lines_.size())) return;  // view discarded
  std::string text = line;
  // Every trailing CRLF pair is stripped, so "a\r\n\r\n" becomes "a", while a lone trailing LF
  // stays.
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  slot_lines_[slot].push_back(text);
  if (view_) view_->SlotLineAppended(slot, text);
}

void MainWindowModel::SlotLogClear(int slot) {
  if (slot < 0 || slot >= static_cast<int>(slot_lines_.size())) return;
  slot_lines_[slot].clear();
  if (view_) view_->SlotViewCleared(slot);
}

void MainWindowModel::BaseViewMessage() {
  base_lines_.clear();
  // start_enabled_ picks the message: true shows the stopped line, false the waiting line with the
  // configured port.
  if (start_enabled_) {
    base_lines_.push_back(text::kStoppedLine);
  } else {
    base_lines_.push_back(text::kWaitingOnPort + std::to_string(settings_.ListenPort));
  }
  if (view_) view_->BaseViewChanged();
}

void MainWindowModel::Shutdown() {
  // ForceStop runs first, whatever connections are active, and then any unsaved settings changes
  // are written.
  service_.ForceStop();
  Save();
}

}  // namespace receiver
