// The database settings dialog TSetDatabase_frm: Qt widgets bound to SettingsFormModel.
// Opening fills the controls from the model; "连接(&C)" and "确定(&O)" (also Enter in the time
// field) copy the controls into the model, run its action and show its result.
#pragma once

#include <QDialog>
#include <memory>

#include "appserver/gui/qt_host_ui.h"
#include "appserver/host/settings_form_model.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace appserver {

class TSetDatabase_frm : public QDialog {
 public:
  // The dialog shows its own boxes, modal and owned by it.
  explicit TSetDatabase_frm(SettingsEnvironment env, QWidget* parent = nullptr);
  // The dialog's boxes go to `ui`.
  TSetDatabase_frm(ModalBoxes& ui, SettingsEnvironment env, QWidget* parent = nullptr);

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

 protected:
  // Enter in the time field runs "确定(&O)" whatever the field holds (the mask would let
  // only a complete time through).
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void ToModel();
  void FromModel();

  std::unique_ptr<QtModalBoxes> own_boxes_;  // before model_, which refers to them
  SettingsFormModel model_;
};

}  // namespace appserver
