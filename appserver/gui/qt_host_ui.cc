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
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  }
  return box;
}

QtHostUi::QtHostUi(QWidget* parent, SettingsEnvironment settings)
    : parent_(parent), settings_(std::move(settings)) {}

void QtHostUi::OnWindowThread(const std::function<void()>& f) {
  if (closing_) return;
  if (QThread::currentThread() == thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(
        this,
        [this, &f] {
          if (!closing_) f();
        },
        Qt::BlockingQueuedConnection);
  }
}

void QtHostUi::ShowMessage(const std::string& title, const std::string& text, BoxIcon icon) {
  OnWindowThread([&] { BuildHostMessageBox(parent_, title, text, icon, false)->exec(); });
}

bool QtHostUi::AskYesNo(const std::string& title, const std::string& text) {
  bool yes = false;
  OnWindowThread([&] {
    yes = BuildHostMessageBox(parent_, title, text, BoxIcon::kQuestion, true)->exec() ==
          QMessageBox::Yes;
  });
  return yes;
}

void QtHostUi::RunSettingsDialog() {
  OnWindowThread([&] {
    // The dialog's own boxes belong to the dialog.
    QtHostUi dialog_ui(nullptr, settings_);
    TSetDatabase_frm dialog(dialog_ui, settings_, parent_);
    dialog_ui.parent_ = &dialog;
    dialog.exec();
  });
}

bool QtHostUi::ChooseUpgradeServer(UpgradeServerChoice& choice) {
  bool ok = false;
  OnWindowThread([&] {
    Tsjfwq_f dialog(choice, parent_);
    ok = dialog.exec() == QDialog::Accepted;
  });
  return ok;
}

}  // namespace appserver
