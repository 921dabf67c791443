#pragma once
// Start data the browser process hands to every renderer.

#include <string>

// The program folder of the browser process. Renderers keep their own
// working folder and key the shared records with this path.
const std::string& RendererProgramFolder();
