// Runs Ferrysend with its window: the application, the service, the hidden window in the
// tray and the message loop. Returns the exit code.
#pragma once

namespace uploader::gui {

int RunWindow(int argc, char** argv);

}  // namespace uploader::gui
