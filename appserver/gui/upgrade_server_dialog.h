// The upgrade-server choice dialog Tsjfwq_f, bound to an UpgradeServerChoice: the two server
// lists in edit fields beside their radio buttons ("电信服务器" chosen when it opens); OK takes
// the edits and the choice over, Cancel leaves the choice as it was. 328 x 159 pixels with its
// frame, centred on the screen.
#pragma once

#include <QDialog>

#include "appserver/host/host_ui.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace appserver {

class Tsjfwq_f : public QDialog {
 public:
  explicit Tsjfwq_f(UpgradeServerChoice& choice, QWidget* parent = nullptr);

  QRadioButton* dx_rb = nullptr;
  QRadioButton* wt_rb = nullptr;
  QLineEdit* DBEdit1 = nullptr;
  QLineEdit* DBEdit2 = nullptr;
  QPushButton* ok_btn = nullptr;
  QPushButton* cancel_btn = nullptr;

  static constexpr QSize kOuterSize{328, 159};

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  UpgradeServerChoice& choice_;
};

}  // namespace appserver
