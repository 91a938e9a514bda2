// Test helper: a HostUi (and the settings dialog's ModalBoxes) that records what it was asked
// and answers from a script, at once or, with `answer_at_once` false, only when the test calls
// AnswerPending() (a window nobody answers keeps its answers back for ever).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appserver/host/host_ui.h"

namespace appserver::testing {

class FakeHostUi : public HostUi, public ModalBoxes {
 public:
  struct Shown {
    std::string title;
    std::string text;
    BoxIcon icon;
  };

  void ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) override {
    messages.push_back({title, text, icon});
  }
  void AskYesNo(const std::string& title, const std::string& text,
                std::function<void(bool)> answer) override {
    questions.push_back({title, text, BoxIcon::kQuestion});
    Reply([this, answer = std::move(answer)] {
      if (answer) answer(answer_yes);
    });
  }
  void RunSettingsDialog(std::function<void()> closed) override {
    ++settings_dialogs;
    Reply([this, closed = std::move(closed)] {
      if (on_settings) on_settings();
      if (closed) closed();
    });
  }
  void ChooseUpgradeServer(
      const UpgradeServerChoice& choice,
      std::function<void(std::optional<UpgradeServerChoice>)> answer) override {
    offered.push_back(choice);
    Reply([this, choice, answer = std::move(answer)] {
      UpgradeServerChoice edited = choice;
      if (edit_choice) edit_choice(edited);
      if (answer) answer(choose_ok ? std::optional(edited) : std::nullopt);
    });
  }

  // Gives the answers kept back, in the order they were asked for.
  void AnswerPending() {
    auto due = std::exchange(pending, {});
    for (auto& reply : due) reply();
  }

  std::vector<Shown> messages;
  std::vector<Shown> questions;
  std::vector<UpgradeServerChoice> offered;
  int settings_dialogs = 0;
  bool answer_yes = true;
  bool choose_ok = true;
  bool answer_at_once = true;
  std::vector<std::function<void()>> pending;
  std::function<void()> on_settings;
  std::function<void(UpgradeServerChoice&)> edit_choice;

 private:
  void Reply(std::function<void()> reply) {
    if (answer_at_once) {
      reply();
    } else {
      pending.push_back(std::move(reply));
    }
  }
};

}  // namespace appserver::testing
