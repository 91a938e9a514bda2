/*
 * Builds the upgrade-server dialog at fixed pixel positions and fills the two edits from the bound
 * choice. It writes the edits and the radio state back into that choice only when OK is pressed,
 * while Cancel rejects without touching it. The outer size is set at construction and again on
 * every show, once the frame margins are known, and the dialog is then centred.
 */
#include "appserver/gui/upgrade_server_dialog.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "appserver/gui/window_geometry.h"

namespace appserver {

Tsjfwq_f::Tsjfwq_f(UpgradeServerChoice& choice, QWidget* parent)
    : QDialog(parent), choice_(choice) {
  setWindowTitle(QStringLiteral("升级服务器选择"));
  setFixedSize(kOuterSize);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
  dx_rb = new QRadioButton(QStringLiteral("电信服务器"), this);
  dx_rb->setGeometry(16, 20, 96, 20);
  DBEdit1 = new QLineEdit(QString::fromStdString(choice.telecom), this);
  DBEdit1->setGeometry(116, 20, 196, 20);
  wt_rb = new QRadioButton(QStringLiteral("网通服务器"), this);
  wt_rb->setGeometry(16, 56, 96, 20);
  DBEdit2 = new QLineEdit(QString::fromStdString(choice.netcom), this);
  DBEdit2->setGeometry(116, 56, 196, 20);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(8, 96, 312, 4);
  ok_btn = new QPushButton(QStringLiteral("确定（&O）"), this);
  ok_btn->setGeometry(150, 116, 78, 25);
  cancel_btn = new QPushButton(QStringLiteral("取消（&C）"), this);
  cancel_btn->setGeometry(236, 116, 78, 25);
  // Both radio buttons share this parent, so they form one exclusive group and the telecom server
  // is chosen when the dialog opens.
  dx_rb->setChecked(true);
  connect(ok_btn, &QPushButton::clicked, this, [this] {
    // choice_ is a reference, so the caller's UpgradeServerChoice changes only here; use_telecom
    // is false only when the netcom button is checked.
    choice_.telecom = DBEdit1->text().toStdString();
    choice_.netcom = DBEdit2->text().toStdString();
    choice_.use_telecom = dx_rb->isChecked();
    accept();
  });
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
  SetOuterSize(this, kOuterSize);
}

void Tsjfwq_f::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SetOuterSize(this, kOuterSize);
  CentreOnScreen(this);
}

}  // namespace appserver
