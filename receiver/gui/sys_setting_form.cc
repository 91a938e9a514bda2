/*
 * Builds the modal settings dialog and keeps it in step with its model, which works on the shared
 * ServiceSettings. The widgets keep no state of their own between steps: FormShow copies the
 * model's fields into them each time the program shows the dialog. TakeFields copies them back,
 * going through the model's setters where a value has rules. Browse and OK both call TakeFields
 * first, so the model acts on what is on screen, and OK closes the dialog only when the model
 * accepts the fields.
 */
#include "receiver/gui/sys_setting_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace receiver {

namespace t = sys_setting_text;

TSysSettingForm::TSysSettingForm(ServiceSettings& settings, UiPort& ui, SysSettingEnvironment env,
                                 QWidget* parent)
    : QDialog(parent), model_(settings, ui, std::move(env)) {
  setObjectName("TSysSettingForm");
  setWindowTitle(QString::fromUtf8(t::kCaption));
  setModal(true);

  auto* pages = new QTabWidget(this);
  auto* page = new QWidget(pages);
  pages->addTab(page, QString::fromUtf8(t::kPage));
  auto* group = new QGroupBox(QString::fromUtf8(t::kGroup), page);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->addWidget(group);

  auto* grid = new QGridLayout(group);
  int row = 0;
  // Makes the right-aligned labels for column 0 of the grid. The fields sit in column 1, with wide
  // ones spanning into column 2.
  auto label = [&](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), group);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };

  CBoxServerIP = new QComboBox(group);
  CBoxServerIP->setEditable(false);
  CBoxServerIP->setToolTip(QString::fromUtf8(t::kServerIpHint));
  grid->addWidget(label(t::kServerIpLabel), row, 0);
  grid->addWidget(CBoxServerIP, row++, 1, 1, 2);

  SpeMaxConnectCount = new QSpinBox(group);
  // A QSpinBox clamps setValue to its range, so a stored count above 50 shows as 50 and is taken
  // back as 50.
  SpeMaxConnectCount->setRange(1, 50);
  SpeMaxConnectCount->setToolTip(QString::fromUtf8(t::kMaxConnectHint));
  grid->addWidget(label(t::kMaxConnectLabel), row, 0);
  grid->addWidget(SpeMaxConnectCount, row++, 1);

  FilePath = new QLineEdit(group);
  Button1 = new QPushButton(QString::fromUtf8(t::kBrowse), group);
  grid->addWidget(label(t::kFilePathLabel), row, 0);
  grid->addWidget(FilePath, row, 1);
  grid->addWidget(Button1, row++, 2);

  SpeMaxSendFileSize = new QSpinBox(group);
  SpeMaxSendFileSize->setRange(1, 100);
  grid->addWidget(label(t::kMaxSendLabel), row, 0);
  grid->addWidget(SpeMaxSendFileSize, row++, 1);

  CheckAutoStart = new QCheckBox(QString::fromUtf8(t::kAutoStart), group);
  CheckAutoStart->setToolTip(QString::fromUtf8(t::kAutoStartHint));
  CheckAutoRun = new QCheckBox(QString::fromUtf8(t::kAutoRun), group);
  CheckAutoRun->setToolTip(QString::fromUtf8(t::kAutoRunHint));
  checkautoclear = new QCheckBox(QString::fromUtf8(t::kAutoClear), group);
  ck_stoprecv = new QCheckBox(QString::fromUtf8(t::kStopRecv), group);
  grid->addWidget(CheckAutoStart, row++, 1, 1, 2);
  grid->addWidget(CheckAutoRun, row++, 1, 1, 2);
  grid->addWidget(checkautoclear, row++, 1, 1, 2);
  grid->addWidget(ck_stoprecv, row++, 1, 1, 2);

  dtp_stoptime = new QTimeEdit(group);
  dtp_stoptime->setDisplayFormat("HH:mm:ss");
  grid->addWidget(label(t::kStopTimeLabel), row, 0);
  grid->addWidget(dtp_stoptime, row++, 1);
  grid->setColumnStretch(1, 1);

  BtnOk = new QPushButton(QString::fromUtf8(t::kOk), this);
  BtnOk->setDefault(true);
  BtnCancel = new QPushButton(QString::fromUtf8(t::kCancel), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnOk);
  buttons->addWidget(BtnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  layout->addLayout(buttons);

  // Takes the fields first so the chooser starts from the path on screen, then shows whatever path
  // the model holds after browsing.
  connect(Button1, &QPushButton::clicked, this, [this] {
    TakeFields();
    model_.Browse();
    FilePath->setText(QString::fromStdString(model_.fields().file_path));
  });
  connect(BtnOk, &QPushButton::clicked, this, &TSysSettingForm::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSysSettingForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system, for example restoring a minimized window. Only
  // shows made by the program reload the fields, so on-screen edits survive the others.
  if (!event->spontaneous()) FormShow();
}

void TSysSettingForm::FormShow() {
  model_.Show();
  const SysSettingFields& f = model_.fields();
  CBoxServerIP->clear();
  for (const auto& ip : f.server_ips) CBoxServerIP->addItem(QString::fromStdString(ip));
  // An index of -1 leaves the list with no selection.
  CBoxServerIP->setCurrentIndex(f.server_ip_index);
  SpeMaxConnectCount->setValue(f.max_connect_count);
  FilePath->setText(QString::fromStdString(f.file_path));
  CheckAutoStart->setChecked(f.auto_start);
  CheckAutoRun->setChecked(f.auto_run);
  checkautoclear->setChecked(f.autoclear);
  SpeMaxSendFileSize->setValue(f.max_send_file_size);
  ck_stoprecv->setChecked(f.stoprecv);
  // stop_time counts seconds from midnight; for example, 3661 shows as 01:01:01.
  dtp_stoptime->setTime(QTime(0, 0).addSecs(f.stop_time));
}

void TSysSettingForm::TakeFields() {
  SysSettingFields& f = model_.fields();
  // Set through the model so that its own checks apply.
  model_.SelectServerIp(CBoxServerIP->currentIndex());
  model_.SetMaxConnectCount(SpeMaxConnectCount->value());
  f.file_path = FilePath->text().toStdString();
  f.auto_start = CheckAutoStart->isChecked();
  f.auto_run = CheckAutoRun->isChecked();
  f.autoclear = checkautoclear->isChecked();
  model_.SetMaxSendFileSize(SpeMaxSendFileSize->value());
  f.stoprecv = ck_stoprecv->isChecked();
  // The reverse of the conversion in FormShow: 01:01:01 gives 3661.
  f.stop_time = QTime(0, 0).secsTo(dtp_stoptime->time());
}

void TSysSettingForm::BtnOkClick() {
  TakeFields();
  // A false from Ok keeps the dialog open.
  if (model_.Ok()) accept();
}

}  // namespace receiver
