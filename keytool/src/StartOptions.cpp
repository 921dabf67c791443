/*
 * Checks the arguments for a show request and presets Qt's platform variable, which only works
 * before the QApplication is created.
 */
#include "StartOptions.h"

#include <cstdlib>
#include <cstring>

bool ShowRequested(int argc, const char* const argv[]) {
  return argc == 2 && std::strstr(argv[1], "SHOW") != nullptr;
}

void UseX11UnlessChosen() { setenv("QT_QPA_PLATFORM", "xcb", 0); }
