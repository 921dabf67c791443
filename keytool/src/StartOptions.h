// What the key tool's command line and environment decide at start.
#ifndef TUVK_KEYTOOL_START_OPTIONS_H
#define TUVK_KEYTOOL_START_OPTIONS_H

// The window is shown at start when there is exactly one argument and it
// contains "SHOW"; otherwise the tool starts hidden in the tray.
bool ShowRequested(int argc, const char* const argv[]);

// The X11 platform plug-in unless QT_QPA_PLATFORM already names one.
void UseX11UnlessChosen();

#endif
