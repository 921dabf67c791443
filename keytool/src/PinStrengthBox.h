// Tells the user how strong a new PIN is; the dialogs accept the PIN only
// when this answers true.
#ifndef TUVK_KEYTOOL_PIN_STRENGTH_BOX_H
#define TUVK_KEYTOOL_PIN_STRENGTH_BOX_H

class QWidget;

// Classes 0, 2 and 3 show their box and pass; 1 shows `weakText` and -1 the
// unusable text, and fail; any other class passes without a box.
bool PinStrengthAccepted(QWidget* parent, const char* pin, const char* title,
                         const char* weakText);

#endif
