// The settings dialog TSysSettingForm: Qt widgets bound to SysSettingFormModel.
#pragma once

#include <QDialog>

#include "receiver/settings/sys_setting_form_model.h"

// The header holds only pointers to these widget types, so their full definitions are not needed
// here.
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;
class QPushButton;

namespace receiver {

class TSysSettingForm : public QDialog {
  Q_OBJECT

 public:
  TSysSettingForm(ServiceSettings& settings, UiPort& ui, SysSettingEnvironment env,
                  QWidget* parent = nullptr);

  // Returns the dialog's own model by reference, so a caller acts on the state the dialog holds,
  // not on a copy.
  SysSettingFormModel& model() { return model_; }

  // Widgets by their component names, for tests.
  QComboBox* CBoxServerIP = nullptr;
  QSpinBox* SpeMaxConnectCount = nullptr;
  QLineEdit* FilePath = nullptr;
  QPushButton* Button1 = nullptr;
  QCheckBox* CheckAutoStart = nullptr;
  QCheckBox* CheckAutoRun = nullptr;
  QCheckBox* checkautoclear = nullptr;
  QSpinBox* SpeMaxSendFileSize = nullptr;
  QCheckBox* ck_stoprecv = nullptr;
  QTimeEdit* dtp_stoptime = nullptr;
  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  // Qt calls this each time the dialog is shown, not only the first time.
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void BtnOkClick();
  void TakeFields();

  // Held by value, so it lives exactly as long as the dialog; model() hands out a reference to it.
  SysSettingFormModel model_;
};

}  // namespace receiver
