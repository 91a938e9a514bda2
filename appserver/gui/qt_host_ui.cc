/*
 * Turns HostUi calls into Qt boxes and dialogs without blocking the caller. Each call goes through
 * OnWindowThread, which runs the opening code at once on the object's thread or queues it there.
 * ShowModeless then shows the window without waiting and lets it delete itself when it closes. The
 * finished signal carries the answer back through Answer, which posts it to the core or, with no
 * poster, runs it in place. closing_ is checked when a call arrives, again when queued work runs,
 * and again in Answer, so after Close no new box opens and late answers are dropped. QtModalBoxes
 * is the exception: it blocks in exec() for the settings dialog's own messages.
 */
#include "appserver/gui/qt_host_ui.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>

#include "appserver/gui/settings_dialog.h"
#include "appserver/gui/upgrade_server_dialog.h"

namespace appserver {

std::unique_ptr<QMessageBox> BuildHostMessageBox(QWidget* parent, const std::string& title,
                                                 const std::string& text, BoxIcon icon,
                                                 bool yes_no) {
  // The box comes back unshown and owned by the caller, who either runs it with exec() or releases
  // it to ShowModeless.
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(QString::fromStdString(title));
  box->setText(QString::fromStdString(text));
  switch (icon) {
    case BoxIcon::kInformation:
      box->setIcon(QMessageBox::Information);
      break;
    case BoxIcon::kQuestion:
      box->setIcon(QMessageBox::Question);
      break;
    case BoxIcon::kError:
      box->setIcon(QMessageBox::Critical);
      break;
  }
  if (yes_no) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The captions are replaced only after setStandardButtons, since button() has nothing to
    // return before the buttons exist.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  }
  return box;
}

namespace {

// Shows a box or dialog that deletes itself when it closes, modal for the user only.
void ShowModeless(QDialog* dialog) {
  // WA_DeleteOnClose frees the released box or dialog once it closes, so no pointer to it needs to
  // be kept.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace

void QtModalBoxes::ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) {
  // exec() blocks until the box closes, and the temporary unique_ptr deletes it at the end of the
  // statement.
  BuildHostMessageBox(parent_, title, text, icon, false)->exec();
}

QtHostUi::QtHostUi(QWidget* parent, SettingsEnvironment settings, PostToCore post_to_core)
    : parent_(parent), settings_(std::move(settings)), post_to_core_(std::move(post_to_core)) {}

void QtHostUi::OnWindowThread(std::function<void()> f) {
  // Checked here so nothing is queued after Close, and checked again inside the lambda for work
  // queued before Close.
  if (closing_) return;
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, f = std::move(f)] {
        if (!closing_) f();
      },
      Qt::QueuedConnection);
}

void QtHostUi::Answer(std::function<void()> f) {
  if (closing_ || !f) return;
  if (post_to_core_) {
    post_to_core_(std::move(f));
  } else {
    // With no poster, the answer runs directly on the window's thread.
    f();
  }
}

void QtHostUi::ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) {
  OnWindowThread([this, title, text, icon] {
    ShowModeless(BuildHostMessageBox(parent_, title, text, icon, false).release());
  });
}

void QtHostUi::AskYesNo(const std::string& title, const std::string& text,
                        std::function<void(bool)> answer) {
  OnWindowThread([this, title, text, answer = std::move(answer)] {
    QMessageBox* box =
        BuildHostMessageBox(parent_, title, text, BoxIcon::kQuestion, true).release();
    // Closing the box any other way than with Yes is No.
    connect(box, &QDialog::finished, this, [this, box, answer] {
      // clickedButton() is null after Escape or the close button, so those count as No.
      const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
      if (answer) Answer([answer, yes] { answer(yes); });
    });
    ShowModeless(box);
  });
}

void QtHostUi::RunSettingsDialog(std::function<void()> closed) {
  OnWindowThread([this, closed = std::move(closed)] {
    auto* dialog = new TSetDatabase_frm(settings_, parent_);
    // `closed` fires on accept and reject alike, and Answer drops it when it is empty.
    connect(dialog, &QDialog::finished, this, [this, closed] { Answer(closed); });
    ShowModeless(dialog);
  });
}

void QtHostUi::ChooseUpgradeServer(const UpgradeServerChoice& offered,
                                   std::function<void(std::optional<UpgradeServerChoice>)> answer) {
  OnWindowThread([this, offered, answer = std::move(answer)] {
    // The dialog edits the choice it references, and the shared_ptr keeps that copy alive for the
    // finished handler. Only an Accepted result hands the edited copy back; any other result
    // answers nullopt.
    auto choice = std::make_shared<UpgradeServerChoice>(offered);
    auto* dialog = new Tsjfwq_f(*choice, parent_);
    connect(dialog, &QDialog::finished, this, [this, choice, answer](int result) {
      if (!answer) return;
      std::optional<UpgradeServerChoice> chosen;
      if (result == QDialog::Accepted) chosen = *choice;
      Answer([answer, chosen] { answer(chosen); });
    });
    ShowModeless(dialog);
  });
}

}  // namespace appserver
