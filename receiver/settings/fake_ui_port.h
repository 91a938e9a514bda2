// Test helper: a UiPort that records what it was asked and answers from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "receiver/settings/ui_port.h"

namespace receiver::testing {

// Each call is recorded in the public vectors for the test to check, and answers come from public
// fields set beforehand.
class FakeUiPort : public UiPort {
 public:
  struct Shown {
    std::string title;
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
  };

  MessageAnswer ShowMessage(const std::string& title, const std::string& text, MessageIcon icon,
                            MessageButtons buttons) override {
    messages.push_back({title, text, icon, buttons});
    // An exhausted script answers kCancel, so a test that forgets an answer takes the cancel path.
    if (answers.empty()) return MessageAnswer::kCancel;
    MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override {
    chooser_titles.push_back(title);
    chooser_starts.push_back(start);
    // Every call returns the same folder, nullopt unless the test sets one.
    return folder;
  }
  bool RunSettingsDialog() override {
    ++settings_dialogs;
    // Counts calls and returns settings_dialog_result, true unless the test changes it.
    return settings_dialog_result;
  }

  std::deque<MessageAnswer> answers;  // answered in order; kCancel when exhausted
  std::vector<Shown> messages;
  std::optional<std::string> folder;
  std::vector<std::string> chooser_titles;
  std::vector<std::string> chooser_starts;
  int settings_dialogs = 0;
  bool settings_dialog_result = true;
};

}  // namespace receiver::testing
