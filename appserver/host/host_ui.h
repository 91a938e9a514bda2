// The user-interaction port of the Ledgerwell host.
//
// The host core and its actions talk to the person at the machine only through HostUi, and
// the core never waits for the window: a call asks for a box or dialog and returns at once.
// Where the core needs the answer it passes a callback, which runs on the core's thread (an
// event posted to its loop) once the box or dialog has closed; meanwhile the timers, the
// address-query listener and the watchdog go on. A box nobody answers leaves its callback
// never run. A face without a window takes the safe answer at once (OK, No, Cancel) and may
// run the callback before the call returns, so a caller does nothing after the call that its
// callback depends on.
//
// ModalBoxes are the boxes a dialog shows on the window's own thread (the settings dialog's
// own messages): modal there, the call returns when the box has closed. The core never uses
// them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace appserver {

enum class BoxIcon { kInformation, kQuestion, kError };

// The two server lists the upgrade-server choice dialog edits, and the choice. Edits last for
// the upgrade in progress only.
struct UpgradeServerChoice {
  std::string telecom;  // dm_cp.ship, "电信服务器"
  std::string netcom;   // dm_cp.shipwt, "网通服务器"
  bool use_telecom = true;
  // The list of the chosen network.
  const std::string& chosen() const { return use_telecom ? telecom : netcom; }
};

class HostUi {
 public:
  virtual ~HostUi() = default;

  // A message box with an OK button, modal for the person at the window.
  virtual void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) = 0;
  // A question with Yes and No; `answer` gets true on Yes.
  virtual void AskYesNo(const std::string& title, const std::string& text,
                        std::function<void(bool yes)> answer) = 0;
  // Opens the database settings dialog; `closed` (may be empty) runs when it has closed.
  virtual void RunSettingsDialog(std::function<void()> closed) = 0;
  // Opens the upgrade-server choice dialog on `offered`; `answer` gets the choice as edited
  // when it ended with OK, nothing when it was cancelled.
  virtual void ChooseUpgradeServer(
      const UpgradeServerChoice& offered,
      std::function<void(std::optional<UpgradeServerChoice> chosen)> answer) = 0;
};

class ModalBoxes {
 public:
  virtual ~ModalBoxes() = default;
  // A modal message box with an OK button; returns when it has closed.
  virtual void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) = 0;
};

namespace host_text {
inline constexpr const char* kErrorTitle = "软件错误信息";
inline constexpr const char* kInfoTitle = "软件提示信息";
inline constexpr const char* kQuestionTitle = "提示";
inline constexpr const char* kCaption = "VelmoraDMS系统-维修部分应用服务器";
}  // namespace host_text

// The host's two standard boxes: title "软件错误信息" with an error icon, and title
// "软件提示信息" with an information icon (on a HostUi or on ModalBoxes).
template <typename Boxes>
void ShowErrorBox(Boxes& ui, const std::string& text) {
  ui.ShowMessage(host_text::kErrorTitle, text, BoxIcon::kError);
}
template <typename Boxes>
void ShowInfoBox(Boxes& ui, const std::string& text) {
  ui.ShowMessage(host_text::kInfoTitle, text, BoxIcon::kInformation);
}

}  // namespace appserver
