/*
 * Implements the UI port's message box and folder chooser with Qt dialogs. BuildMessageBox turns
 * the program's icon and button kinds into a QMessageBox with localized button texts, but does not
 * show it. ShowMessage runs that box modally and maps the pressed button back to an answer.
 */
#include "receiver/gui/qt_ui_port.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

namespace receiver {

std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* parent, const std::string& title,
                                             const std::string& text, MessageIcon icon,
                                             MessageButtons buttons) {
  // Qt's parent also owns the box; deleting it through the unique_ptr first removes it from the
  // parent.
  auto owned = std::make_unique<QMessageBox>(parent);
  QMessageBox& box = *owned;
  box.setWindowTitle(QString::fromStdString(title));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case MessageIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case MessageIcon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  switch (buttons) {
    case MessageButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      // Enter picks OK here, and Yes in the next case.
      box.setDefaultButton(QMessageBox::Ok);
      break;
    case MessageButtons::kYesCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Yes);
      break;
  }
  // button() returns null for buttons not in the box, so only the present ones are relabelled.
  if (auto* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("确定"));
  if (auto* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("取消"));
  if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("是"));
  return owned;
}

MessageAnswer QtUiPort::ShowMessage(const std::string& title, const std::string& text,
                                    MessageIcon icon, MessageButtons buttons) {
  std::unique_ptr<QMessageBox> box = BuildMessageBox(parent_, title, text, icon, buttons);
  // exec blocks until the box closes. Anything other than OK or Yes, including closing with
  // Escape, counts as Cancel.
  switch (box->exec()) {
    case QMessageBox::Ok:
      return MessageAnswer::kOk;
    case QMessageBox::Yes:
      return MessageAnswer::kYes;
    default:
      return MessageAnswer::kCancel;
  }
}

std::optional<std::string> QtUiPort::ChooseFolder(const std::string& title,
                                                  const std::string& start) {
  QString chosen = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title),
                                                     QString::fromStdString(start));
  // An empty result means the chooser was cancelled.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace receiver
