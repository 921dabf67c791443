#pragma once
// Start data the browser process hands to every renderer, kept up to date by
// its messages.

#include <string>

class PageScope;

// The program folder of the browser process. Renderers keep their own
// working folder and key the shared records with this path.
const std::string& RendererProgramFolder();

// The documents that get the page object, as the browser process last sent.
const PageScope& RendererPageScope();
