// Where the program's windows open and how large they are.
//
// SetOuterSize gives a window of fixed size the outer (frame) size it is designed with: its
// client area is that size less the frame the window system draws around it. The frame is
// known once the window exists on the screen, so the windows call it again each time they are
// shown. CentreOnScreen moves a window so that its frame is centred on the available area of
// its screen.
#pragma once

#include <QSize>

class QWidget;

namespace appserver {

void SetOuterSize(QWidget* window, QSize outer);
void CentreOnScreen(QWidget* window);

}  // namespace appserver
