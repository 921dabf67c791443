#ifndef TUVK_POPWIN_TEXTFORMAT_H
#define TUVK_POPWIN_TEXTFORMAT_H

#include <QString>

#include <cstdio>

// The windows' fixed texts are 8-bit formats filled at run time and read as
// UTF-8.
namespace popwin {

inline constexpr char kKeyWord[] = "USBKey";
inline constexpr char kPinWord[] = "密码";

template <typename... Args>
QString formatText(const char* text, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, text, args...);
  return QString::fromUtf8(buffer);
}

}  // namespace popwin

#endif
