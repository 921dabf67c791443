#include "SimpleApp.h"

// The page object "zelq" and its native functions are set up here by the
// page bridge; the renderer side has nothing else to prepare.
void SimpleApp::OnWebKitInitialized() {}
