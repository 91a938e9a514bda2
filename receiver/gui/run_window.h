// The window program of the file receiving service: single instance, settings, the main
// window in the tray, and at the end the stop of the service and the save of the settings.
// Returns the process exit code.
#pragma once

int RunDockrecvWindow(int argc, char** argv);
