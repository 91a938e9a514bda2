// Test helper: a HostUi that records what it was asked and answers from a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appserver/host/host_ui.h"

namespace appserver::testing {

class FakeHostUi : public HostUi {
 public:
  struct Shown {
    std::string title;
    std::string text;
    BoxIcon icon;
  };

  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override {
    messages.push_back({title, text, icon});
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    questions.push_back({title, text, BoxIcon::kQuestion});
    return answer_yes;
  }
  void RunSettingsDialog() override {
    ++settings_dialogs;
    if (on_settings) on_settings();
  }
  bool ChooseUpgradeServer(UpgradeServerChoice& choice) override {
    offered.push_back(choice);
    if (edit_choice) edit_choice(choice);
    return choose_ok;
  }

  std::vector<Shown> messages;
  std::vector<Shown> questions;
  std::vector<UpgradeServerChoice> offered;
  int settings_dialogs = 0;
  bool answer_yes = true;
  bool choose_ok = true;
  std::function<void()> on_settings;
  std::function<void(UpgradeServerChoice&)> edit_choice;
};

}  // namespace appserver::testing
