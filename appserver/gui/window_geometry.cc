/*
 * Sizes and places windows from their native handle's frame margins and their screen's available
 * area.
 */
#include "appserver/gui/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace appserver {

void SetOuterSize(QWidget* window, QSize outer) {
  // The frame is known once the window system has the window.
  window->winId();
  const QWindow* handle = window->windowHandle();
  const QMargins frame = handle ? handle->frameMargins() : QMargins();
  // Example: outer 328 x 159 with margins 1, 30, 1, 1 gives a client of 326 x 128; without a
  // handle the margins are zero.
  window->setFixedSize(outer.width() - frame.left() - frame.right(),
                       outer.height() - frame.top() - frame.bottom());
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all the window stays where it is.
  if (!screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace appserver
