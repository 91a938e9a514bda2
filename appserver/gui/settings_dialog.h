// The database settings dialog TSetDatabase_frm: Qt widgets bound to SettingsFormModel.
// Opening fills the controls from the model; "连接(&C)" and "确定(&O)" (also Enter in the time
// field) copy the controls into the model, run its action and show its result.
#pragma once

#include <QDialog>

#include "appserver/host/settings_form_model.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace appserver {

class TSetDatabase_frm : public QDialog {
 public:
  TSetDatabase_frm(HostUi& ui, SettingsEnvironment env, QWidget* parent = nullptr);

  SettingsFormModel& model() { return model_; }

  // Controls by their component names, for tests.
  QLineEdit* server_edt = nullptr;
  QLineEdit* user_edt = nullptr;
  QLineEdit* password_edt = nullptr;
  QComboBox* db_cmb = nullptr;
  QPushButton* btn = nullptr;
  QLineEdit* dlfwq_edt = nullptr;
  QLineEdit* tzm_edt = nullptr;
  QLineEdit* gxsj_edt = nullptr;
  QLineEdit* medtBackupTime = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  void ConnectClicked();
  void OkClicked();

 private:
  void ToModel();
  void FromModel();

  SettingsFormModel model_;
};

}  // namespace appserver
