/*
 * Lays out the database settings dialog at fixed positions and keeps its widgets in step with
 * model_. FromModel copies the model's fields into the widgets, and ToModel copies them back.
 * "连接(&C)" and OK each copy back first, then call model_.ListDatabases or model_.Ok, which report
 * through the ModalBoxes the model was given. One constructor gives the model a QtModalBoxes owned
 * by the dialog, while the other takes the caller's, as the tests do with a fake. No button is
 * auto-default, so Enter in the other fields presses nothing; Enter in the backup time field is
 * caught by eventFilter and runs OK.
 */
#include "appserver/gui/settings_dialog.h"

#include "appserver/gui/window_geometry.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace appserver {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QLabel* Label(QWidget* parent, const char* text, int x, int y) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->move(x, y);
  return l;
}

QLineEdit* Edit(QWidget* parent, int x, int y, int w) {
  auto* e = new QLineEdit(parent);
  e->setGeometry(x, y, w, 20);
  return e;
}

}  // namespace

TSetDatabase_frm::TSetDatabase_frm(SettingsEnvironment env, QWidget* parent)
    : QDialog(parent),
      own_boxes_(std::make_unique<QtModalBoxes>(this)),
      model_(*own_boxes_, std::move(env)) {
  Build();
}

TSetDatabase_frm::TSetDatabase_frm(ModalBoxes& ui, SettingsEnvironment env, QWidget* parent)
    : QDialog(parent), model_(ui, std::move(env)) {
  Build();
}

void TSetDatabase_frm::Build() {
  setWindowTitle(QString::fromUtf8(settings_text::kCaption));
  // Fixes the client area at 395 × 323, which the smoke test checks as the dialog's size without
  // its frame.
  setFixedSize(395, 323);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);

  auto* db_group = new QGroupBox(QStringLiteral("数据库服务器信息"), this);
  db_group->setGeometry(8, 6, 379, 122);
  Label(db_group, "数据库服务器名：", 12, 22);
  server_edt = Edit(db_group, 112, 19, 170);
  Label(db_group, "数据库用户名：", 12, 46);
  user_edt = Edit(db_group, 112, 43, 170);
  Label(db_group, "用户密码：", 12, 70);
  password_edt = Edit(db_group, 112, 67, 170);
  password_edt->setEchoMode(QLineEdit::Password);
  btn = new QPushButton(QStringLiteral("连接(&C)"), db_group);
  btn->setGeometry(292, 66, 75, 23);
  Label(db_group, "数据库名：", 12, 94);
  db_cmb = new QComboBox(db_group);
  db_cmb->setGeometry(112, 91, 170, 20);
  db_cmb->setEditable(false);

  auto* proxy_group = new QGroupBox(QStringLiteral("代理服务器设置"), this);
  proxy_group->setGeometry(8, 132, 379, 92);
  Label(proxy_group, "代理服务器地址：", 12, 22);
  dlfwq_edt = Edit(proxy_group, 112, 19, 170);
  Label(proxy_group, "特征码：", 12, 46);
  tzm_edt = Edit(proxy_group, 112, 43, 255);
  tzm_edt->setReadOnly(true);
  tzm_edt->setStyleSheet(QStringLiteral("background-color: #d4d0c8;"));
  Label(proxy_group, "更新时间间隔：", 12, 70);
  gxsj_edt = Edit(proxy_group, 112, 67, 80);
  Label(proxy_group, "分钟", 198, 70);

  auto* backup_group = new QGroupBox(QStringLiteral("数据库备份设置"), this);
  backup_group->setGeometry(8, 228, 379, 48);
  Label(backup_group, "数据库备份时间：", 12, 22);
  medtBackupTime = Edit(backup_group, 112, 19, 60);
  // In the mask "09:99;_", the first hour digit is optional and the other three digits are
  // required, with blanks shown as "_". Typing only "7" therefore leaves the time incomplete.
  medtBackupTime->setInputMask(QStringLiteral("09:99;_"));
  Label(backup_group, "（0:00 -- 23:59）", 178, 22);

  auto* hint1 = Label(this, settings_text::kRestartHint1, 10, 284);
  auto* hint2 = Label(this, settings_text::kRestartHint2, 10, 302);
  for (QLabel* l : {hint1, hint2}) l->setStyleSheet(QStringLiteral("color: red;"));
  btnOk = new QPushButton(QStringLiteral("确定(&O)"), this);
  btnOk->setGeometry(224, 288, 75, 25);
  btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  btnCancel->setGeometry(308, 288, 75, 25);
  btnOk->setAutoDefault(false);
  btnCancel->setAutoDefault(false);
  btn->setAutoDefault(false);

  connect(btn, &QPushButton::clicked, this, &TSetDatabase_frm::ConnectClicked);
  connect(btnOk, &QPushButton::clicked, this, &TSetDatabase_frm::OkClicked);
  medtBackupTime->installEventFilter(this);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Show loads the fields before FromModel reads them, so a stored 083000 appears as 08:30.
  model_.Show();
  FromModel();
  server_edt->setFocus();
}

bool TSetDatabase_frm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == medtBackupTime && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OkClicked();
      // Returning true keeps the key from reaching both the line edit and the dialog.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TSetDatabase_frm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(this);
}

void TSetDatabase_frm::FromModel() {
  const SettingsFields& f = model_.fields();
  server_edt->setText(Q(f.server));
  user_edt->setText(Q(f.user));
  password_edt->setText(Q(f.password));
  db_cmb->clear();
  for (const auto& name : f.databases) db_cmb->addItem(Q(name));
  // A database_index of -1 leaves no entry selected.
  db_cmb->setCurrentIndex(f.database_index);
  dlfwq_edt->setText(Q(f.proxy));
  tzm_edt->setText(Q(f.machine_identifier));
  gxsj_edt->setText(Q(f.interval));
  medtBackupTime->setText(Q(f.backup_time));
}

void TSetDatabase_frm::ToModel() {
  SettingsFields& f = model_.fields();
  f.server = server_edt->text().toStdString();
  f.user = user_edt->text().toStdString();
  f.password = password_edt->text().toStdString();
  f.database_index = db_cmb->currentIndex();
  f.proxy = dlfwq_edt->text().toStdString();
  f.interval = gxsj_edt->text().toStdString();
  // displayText keeps the mask's blank characters, which text() drops, so the model can see which
  // positions are still unfilled.
  f.backup_time = medtBackupTime->displayText().toStdString();
}

void TSetDatabase_frm::ConnectClicked() {
  ToModel();
  // ListDatabases works from the fields just copied in, and the combo box is then rebuilt from its
  // result.
  model_.ListDatabases();
  const SettingsFields& f = model_.fields();
  db_cmb->clear();
  for (const auto& name : f.databases) db_cmb->addItem(Q(name));
  db_cmb->setCurrentIndex(f.database_index);
}

void TSetDatabase_frm::OkClicked() {
  ToModel();
  if (model_.Ok()) {
    accept();
    return;
  }
  // After a refusal the dialog stays open. When the model points at the time, the field takes
  // focus with its text selected, so retyping replaces it.
  if (model_.time_field_needs_focus()) {
    medtBackupTime->setFocus();
    medtBackupTime->selectAll();
  }
}

}  // namespace appserver
