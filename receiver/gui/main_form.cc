/*
 * Builds the Qt main window over MainWindowModel and wires the two together. The constructor
 * builds the widgets, then creates the model, makes itself the model's view and runs FormCreate,
 * and defers ProgramStarted to the event loop. Widget signals call the model's handlers. The model
 * calls back through StateChanged, SlotViewsChanged and the log-view methods, which copy its state
 * into the widgets while refreshing_ is set, so the widget signals this causes are not sent back.
 * ServiceBridge moves service callbacks onto the window's thread as queued calls guarded by
 * QPointer. Closing the window and the menu's exit item both go through RequestExit and
 * FormCloseQuery.
 */
#include "receiver/gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "receiver/gui/model/main_window_text.h"
#include "receiver/gui/sys_setting_form.h"

namespace receiver {

namespace text = main_window_text;

namespace {

// fromStdString reads the bytes as UTF-8, and the char* overload does the same for literals such
// as the text constants.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
QString Q(const char* s) {
  return QString::fromUtf8(s);
}

// The program's icon: an upward arrow into a tray, drawn so no resource file is needed.
QIcon AppIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 90, 180));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setBrush(Qt::white);
  QPolygon arrow;
  // The seven points trace an arrow with its tip at (16,5), a head spanning x 7..25 at y 15, and a
  // shaft from x 13 to 19 down to y 22; the rectangle drawn after it is the tray bar.
  arrow << QPoint(16, 5) << QPoint(25, 15) << QPoint(19, 15) << QPoint(19, 22) << QPoint(13, 22)
        << QPoint(13, 15) << QPoint(7, 15);
  p.drawPolygon(arrow);
  p.drawRect(6, 24, 20, 3);
  return QIcon(pm);
}

// ImageList1: 0 busy, 1 free.
QIcon SlotImage(int index) {
  // Any index other than 0 draws the green dot, so only 0 shows as busy.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(60, 60, 60));
  p.setBrush(index == 0 ? QColor(220, 60, 40) : QColor(60, 170, 70));
  p.drawEllipse(2, 2, 12, 12);
  return QIcon(pm);
}

// Embedded CRLF pairs become LF, so a multi-line entry splits into plain blocks without stray
// carriage returns.
QString ViewText(const std::string& line) {
  QString s = Q(line);
  s.replace("\r\n", "\n");
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ServiceBridge::OnSlotLogLine(int slot, const std::string& line) {
  // The QPointer is checked here and copied into the lambda, because the form may be destroyed
  // between posting and running; the lambda checks it again on the window's thread before it
  // touches the model.
  QPointer<TMainForm> form = form_;
  if (!form) return;
  QMetaObject::invokeMethod(
      form.data(),
      [form, slot, line] {
        if (form) form->model().SlotLogLine(slot, line);
      },
      Qt::QueuedConnection);
}

// The same queued hand-over as OnSlotLogLine, for clearing one slot's lines.
void ServiceBridge::OnSlotLogClear(int slot) {
  QPointer<TMainForm> form = form_;
  if (!form) return;
  QMetaObject::invokeMethod(
      form.data(),
      [form, slot] {
        if (form) form->model().SlotLogClear(slot);
      },
      Qt::QueuedConnection);
}

// The counts are ignored, because the model's StatusChanged reads everything again from the
// service through RefreshStatus.
void ServiceBridge::OnStatusChanged(int, int) {
  QPointer<TMainForm> form = form_;
  if (!form) return;
  QMetaObject::invokeMethod(
      form.data(),
      [form] {
        if (form) form->model().StatusChanged();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------

TMainForm::TMainForm(ServiceSettings& settings, ServiceControl& service, MainFormOptions options,
                     QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      options_(std::move(options)),
      ui_(this, [this] { return RunSettingsDialog(); }),
      bridge_(this) {
  setObjectName("Dockserver");
  setWindowIcon(AppIcon());
  BuildWidgets();
  // The model comes after BuildWidgets because FormCreate's box setters and RefreshStatus call
  // StateChanged, which writes into the widgets at once.
  model_ = std::make_unique<MainWindowModel>(settings_, service, ui_, options_.env);
  model_->SetView(this);
  model_->FormCreate();
  setWindowTitle(Q(model_->caption()));
  if (options_.tray) BuildTray();
  // This brings the tree, the stacked views and the controls in line with the model, which now has
  // its caption, boxes and status panels.
  SlotViewsChanged();
  StateChanged();
  // Once the event loop runs (the service's observer is in place by then), whether or not
  // the window is ever shown.
  QTimer::singleShot(0, this, [this] { model_->ProgramStarted(); });
}

// The view pointer is cleared so the model, which lives until the members are destroyed, holds no
// pointer to the window.
TMainForm::~TMainForm() {
  model_->SetView(nullptr);
  if (tray_) tray_->hide();  // FormDestroy: the tray icon goes
}

void TMainForm::BuildWidgets() {
  resize(640, 460);
  PageControl1 = new QTabWidget(this);
  setCentralWidget(PageControl1);

  auto* sheet1 = new QWidget(PageControl1);
  PageControl1->addTab(sheet1, Q(text::kTabServer));
  auto* sheet2 = new QWidget(PageControl1);
  PageControl1->addTab(sheet2, Q(text::kTabHelp));
  PageControl1->setCurrentIndex(0);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(Q(text::kPortLabel), sheet1));
  listenport = new QSpinBox(sheet1);
  // The range and design value come from the model's constants, so the box never offers a value
  // the model would clamp.
  listenport->setRange(MainWindowModel::kPortMin, MainWindowModel::kPortMax);
  listenport->setValue(MainWindowModel::kPortDesign);
  top->addWidget(listenport);
  top->addSpacing(12);
  top->addWidget(new QLabel(Q(text::kTimeOutLabel), sheet1));
  SpeTimeOut = new QSpinBox(sheet1);
  SpeTimeOut->setRange(MainWindowModel::kTimeOutMin, MainWindowModel::kTimeOutMax);
  SpeTimeOut->setValue(MainWindowModel::kTimeOutDesign);
  SpeTimeOut->setToolTip(Q(text::kTimeOutHint));
  top->addWidget(SpeTimeOut);
  top->addWidget(new QLabel(Q(text::kTimeOutUnit), sheet1));
  top->addStretch(1);
  BitStart = new QPushButton(Q(text::kStart), sheet1);
  BitStop = new QPushButton(Q(text::kStop), sheet1);
  // Stop starts disabled, matching the model's initial stop_enabled_, until StateChanged sets it.
  BitStop->setEnabled(false);
  BitSet = new QPushButton(Q(text::kSettings), sheet1);
  top->addWidget(BitStart);
  top->addWidget(BitStop);
  top->addWidget(BitSet);

  // Panel7: the slot tree, a splitter, and the log views stacked over Memo1.
  auto* panel7 = new QSplitter(Qt::Horizontal, sheet1);
  ThreadTreeView = new QTreeWidget(panel7);
  ThreadTreeView->setHeaderHidden(true);
  ThreadTreeView->setRootIsDecorated(false);
  ThreadTreeView->setColumnCount(1);
  SlotViews = new QStackedWidget(panel7);
  // Memo1 is added first, so it is the page shown when no slot is selected.
  Memo1 = NewLogView(SlotViews);
  SlotViews->addWidget(Memo1);
  panel7->addWidget(ThreadTreeView);
  panel7->addWidget(SlotViews);
  // Only the log side grows when the window widens; the tree starts at 130 of the 620 pixels.
  panel7->setStretchFactor(0, 0);
  panel7->setStretchFactor(1, 1);
  panel7->setSizes({130, 490});

  auto* layout1 = new QVBoxLayout(sheet1);
  layout1->addLayout(top);
  layout1->addWidget(panel7, 1);

  auto* help = new QLabel(Q(text::kHelpText), sheet2);
  help->setWordWrap(true);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout2 = new QVBoxLayout(sheet2);
  layout2->addWidget(help);

  const int widths[4] = {133, 77, 180, 50};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new QLabel(this);
    // The last panel, like a status bar's last panel, also takes the width left over.
    if (i < 3) {
      StatusPanels[i]->setFixedWidth(widths[i]);
    } else {
      StatusPanels[i]->setMinimumWidth(widths[i]);
    }
    StatusPanels[i]->setAlignment((i == 3 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter);
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->addWidget(StatusPanels[i], i == 3 ? 1 : 0);
  }

  PopupMenu1 = new QMenu(this);
  QAction* n1 = PopupMenu1->addAction(Q(text::kMenuMain));
  PopupMenu1->addSeparator();
  QAction* n3 = PopupMenu1->addAction(Q(text::kMenuExit));
  connect(n1, &QAction::triggered, this, [this] { BringToFront(); });
  connect(n3, &QAction::triggered, this, [this] { RequestExit(); });
  // A right-click on the window that no child widget handles shows PopupMenu1, the same menu the
  // tray icon gets.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(mapToGlobal(pos)); });

  connect(BitStart, &QPushButton::clicked, this, [this] { model_->BitStartClick(); });
  connect(BitStop, &QPushButton::clicked, this, [this] { model_->BitStopClick(); });
  connect(BitSet, &QPushButton::clicked, this, [this] { model_->BitSetClick(); });
  // StateChanged sets the boxes while refreshing_ is true. Without this check, each of those
  // writes would re-enter the model from inside its own notification.
  connect(listenport, &QSpinBox::valueChanged, this, [this](int v) {
    if (!refreshing_) model_->SetListenPortBox(v);
  });
  connect(SpeTimeOut, &QSpinBox::valueChanged, this, [this](int v) {
    if (!refreshing_) model_->SetTimeOutBox(v);
  });
  connect(ThreadTreeView, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
            // currentItemChanged also fires when StateChanged selects an item or SlotViewsChanged
            // deletes items; those are skipped, and a null item has no index to pass on.
            if (refreshing_ || !item) return;
            model_->ThreadTreeViewChange(ThreadTreeView->indexOfTopLevelItem(item));
          });
}

QPlainTextEdit* TMainForm::NewLogView(QWidget* parent) {
  auto* view = new QPlainTextEdit(parent);
  view->setReadOnly(true);
  // Lines are not wrapped and both scroll bars stay visible, so a long log line scrolls sideways.
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setStyleSheet("QPlainTextEdit { color: blue; }");
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return view;
}

void TMainForm::BuildTray() {
  // With no tray on the desktop, tray_ stays null: HasTray returns false and changeEvent no longer
  // hides a minimised window.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(AppIcon(), this);
  tray_->setToolTip(Q(text::kTrayTip));
  tray_->setContextMenu(PopupMenu1);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) BringToFront();
  });
  tray_->show();
}

void TMainForm::BringToFront() {
  // showNormal undoes both the minimised and the hidden state before the window is raised and
  // activated.
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::Wake() {
  BringToFront();
}

void TMainForm::RequestExit() {
  // After approval, later calls do nothing, so exitApproved is emitted at most once.
  if (exit_approved_) return;
  if (model_->FormCloseQuery()) {
    exit_approved_ = true;
    emit exitApproved();
  }
}

bool TMainForm::RunSettingsDialog() {
  // The dialog runs modally on the stack. The model's BitSetClick reaches it through ui_, which
  // the constructor built with this method; only Accepted counts as true.
  TSysSettingForm dialog(settings_, ui_, options_.settings_env, this);
  return dialog.exec() == QDialog::Accepted;
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // This runs on every show, including each restore from the tray, and the model only clears
  // first_show_.
  model_->FormShow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // exit_approved_ is set only by RequestExit after FormCloseQuery agreed, so this close goes
  // ahead.
  if (exit_approved_) {
    event->accept();
    return;
  }
  event->ignore();
  // Deferred so the close event is finished before a message box opens.
  QTimer::singleShot(0, this, [this] { RequestExit(); });
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimising hides the window into the tray, unless a modal dialog is open.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ &&
      !QApplication::activeModalWidget()) {
    // The window is hidden on the next turn of the event loop, after the minimise has been
    // applied; BringToFront restores it.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

void TMainForm::StateChanged() {
  refreshing_ = true;
  const MainWindowModel& m = *model_;
  listenport->setValue(m.listen_port_box());
  SpeTimeOut->setValue(m.time_out_box());
  listenport->setEnabled(m.listenport_enabled());
  SpeTimeOut->setEnabled(m.time_out_enabled());
  BitStart->setEnabled(m.start_enabled());
  BitStop->setEnabled(m.stop_enabled());
  BitSet->setEnabled(m.settings_enabled());
  for (int i = 0; i < 4; ++i) StatusPanels[i]->setText(Q(m.panels()[i]));
  const auto& nodes = m.nodes();
  // Only items present in both the tree and the model are updated; adding and removing items is
  // left to SlotViewsChanged.
  for (int i = 0; i < ThreadTreeView->topLevelItemCount() && i < static_cast<int>(nodes.size());
       ++i) {
    QTreeWidgetItem* item = ThreadTreeView->topLevelItem(i);
    if (item->text(0) != Q(nodes[i].text)) item->setText(0, Q(nodes[i].text));
    item->setIcon(0, SlotImage(nodes[i].image));
  }
  const int selected = m.selected_node();
  // A selection outside the tree, such as the model's -1 after stopping, shows Memo1. For example,
  // slot 3 selected shows stacked page 4.
  if (selected >= 0 && selected < ThreadTreeView->topLevelItemCount()) {
    ThreadTreeView->setCurrentItem(ThreadTreeView->topLevelItem(selected));
    SlotViews->setCurrentIndex(selected + 1);
  } else {
    SlotViews->setCurrentIndex(0);
  }
  refreshing_ = false;
}

// Reconciles the tree items and stacked views with the model's node count. Extra ones are deleted
// from the end, and missing ones are created at the end and filled with the slot's stored lines,
// so existing views keep their text.
void TMainForm::SlotViewsChanged() {
  refreshing_ = true;
  const auto& nodes = model_->nodes();
  const auto& lines = model_->slot_lines();
  const int want = static_cast<int>(nodes.size());
  // Discard views beyond the model's (all of them when listening stopped), last first.
  while (ThreadTreeView->topLevelItemCount() > want) {
    delete ThreadTreeView->takeTopLevelItem(ThreadTreeView->topLevelItemCount() - 1);
  }
  // The minus 1 keeps Memo1 out of the count. With 8 pages and want 5, two views are removed,
  // leaving Memo1 plus 5.
  while (SlotViews->count() - 1 > want) {
    QWidget* w = SlotViews->widget(SlotViews->count() - 1);
    SlotViews->removeWidget(w);
    delete w;
  }
  // New items start at the tree's current count; this assumes the tree and the views have equal
  // length after the trimming above.
  for (int i = ThreadTreeView->topLevelItemCount(); i < want; ++i) {
    auto* item = new QTreeWidgetItem(ThreadTreeView, QStringList(Q(nodes[i].text)));
    item->setIcon(0, SlotImage(nodes[i].image));
    QPlainTextEdit* view = NewLogView(SlotViews);
    for (const auto& line : lines[i]) view->appendPlainText(ViewText(line));
    SlotViews->addWidget(view);
  }
  refreshing_ = false;
}

void TMainForm::SlotLineAppended(int slot, const std::string& line) {
  // slot + 1 skips Memo1. widget returns null for an index past the end, so lines for a slot
  // without a view are dropped.
  if (auto* view = qobject_cast<QPlainTextEdit*>(SlotViews->widget(slot + 1))) {
    view->appendPlainText(ViewText(line));
  }
}

void TMainForm::SlotViewCleared(int slot) {
  if (auto* view = qobject_cast<QPlainTextEdit*>(SlotViews->widget(slot + 1))) view->clear();
}

void TMainForm::BaseViewChanged() {
  // Memo1 is rebuilt from the model's whole list of base lines rather than appended to.
  Memo1->clear();
  for (const auto& line : model_->base_lines()) Memo1->appendPlainText(ViewText(line));
}

}  // namespace receiver
