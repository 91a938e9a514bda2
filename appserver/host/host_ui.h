// The user-interaction port of the Ledgerwell host.
//
// The host core and its form models talk to the person at the machine only through this
// interface. The window program implements it with Qt dialogs; the headless program logs what
// a window would show and takes the safe answer (OK, No, Cancel); tests script the answers.
// Calls come from the thread that runs the host core and return when the box or dialog has
// closed.
#pragma once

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

  // A modal message box with an OK button.
  virtual void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) = 0;
  // A modal question with Yes and No; true on Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // Opens the database settings dialog modally; returns when it has closed.
  virtual void RunSettingsDialog() = 0;
  // Opens the upgrade-server choice dialog on `choice`; true when it ended with OK.
  virtual bool ChooseUpgradeServer(UpgradeServerChoice& choice) = 0;
};

namespace host_text {
inline constexpr const char* kErrorTitle = "软件错误信息";
inline constexpr const char* kInfoTitle = "软件提示信息";
inline constexpr const char* kQuestionTitle = "提示";
inline constexpr const char* kCaption = "VelmoraDMS系统-维修部分应用服务器";
}  // namespace host_text

// The host's two standard boxes: title "软件错误信息" with an error icon, and title
// "软件提示信息" with an information icon.
inline void ShowErrorBox(HostUi& ui, const std::string& text) {
  ui.ShowMessage(host_text::kErrorTitle, text, BoxIcon::kError);
}
inline void ShowInfoBox(HostUi& ui, const std::string& text) {
  ui.ShowMessage(host_text::kInfoTitle, text, BoxIcon::kInformation);
}

}  // namespace appserver
