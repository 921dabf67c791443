// What the PIN dialogs tell the user.
#ifndef TUVK_KEYTOOL_PIN_TEXTS_H
#define TUVK_KEYTOOL_PIN_TEXTS_H

namespace pintexts {

extern const char kIntroduction[];
extern const char kLengthError[];
extern const char kMismatch[];
extern const char kSameAsOld[];
extern const char kStrengthHigh[];        // class 0
extern const char kStrengthMedium[];      // class 2
extern const char kStrengthFairlyHigh[];  // class 3
extern const char kUnusable[];            // class -1
extern const char kChangeWeak[];          // class 1, changing a PIN
extern const char kInitWeak[];            // class 1, setting the first PIN

extern const char kChangeTitle[];          // input errors while changing
extern const char kChangeStrengthTitle[];  // strength boxes while changing
extern const char kInitTitle[];

}  // namespace pintexts

#endif
