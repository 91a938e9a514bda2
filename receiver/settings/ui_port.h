// The user-interaction port of the file receiving service's windows.
//
// Window and dialog logic (form models) talk to the operator only through this interface:
// message boxes with a title, an icon and buttons, the folder chooser and the modal settings
// dialog. The Qt layer implements it with real dialogs; tests implement it with scripted
// answers; a program without windows answers with the safe choice (Cancel, no folder).
#pragma once

#include <optional>
#include <string>

namespace receiver {

enum class MessageIcon { kInformation, kQuestion, kWarning, kError };
enum class MessageButtons { kOk, kOkCancel, kYesCancel };
enum class MessageAnswer { kOk, kCancel, kYes };

class UiPort {
 public:
  virtual ~UiPort() = default;

  // A modal message box; returns the button pressed (kCancel when closed otherwise).
  virtual MessageAnswer ShowMessage(const std::string& title, const std::string& text,
                                    MessageIcon icon, MessageButtons buttons) = 0;
  // A folder chooser with that title, starting at `start`; nullopt when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                  const std::string& start) = 0;
  // Opens the settings dialog modally and returns when it has closed; true on OK.
  virtual bool RunSettingsDialog() = 0;
};

}  // namespace receiver
