// The console log's hook in the web process: every page's console messages.

#include <webkit2/webkit-web-extension.h>

#include "ConsoleLog.h"
#include "ZelqExtension.h"

namespace {

// Missing text or source becomes an empty string, because a std::string must not be built from
// null. The result of AppendConsoleLog is ignored: a lost log line does not disturb the page.
void OnConsoleMessage(WebKitWebPage*, WebKitConsoleMessage* pMessage, gpointer) {
  // Without the program folder there is no log folder to write to.
  if (RendererProgramFolder().empty()) return;
  const char* pszText = webkit_console_message_get_text(pMessage);
  const char* pszSource = webkit_console_message_get_source_id(pMessage);
  AppendConsoleLog(RendererProgramFolder() + "/log",
                   ConsoleLogLevel(webkit_console_message_get_level(pMessage)),
                   pszText != nullptr ? pszText : "", pszSource != nullptr ? pszSource : "",
                   webkit_console_message_get_line(pMessage));
}

// The message signal belongs to the single page, so each new page gets its own connection.
void OnPageCreated(WebKitWebExtension*, WebKitWebPage* pPage, gpointer) {
  g_signal_connect(pPage, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
}

}  // namespace

// Plain log messages share 2 with INFO. An unlisted level gives 0, which LevelToString writes as
// UNKNOWN.
int ConsoleLogLevel(int nWebKitLevel) {
  switch (nWebKitLevel) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG:
      return 1;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO:
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_LOG:
      return 2;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING:
      return 3;
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR:
      return 4;
    default:
      return 0;
  }
}

// Only pages created after this call are logged, so it has to run before the first page exists.
void ConsoleLogAttach(WebKitWebExtension* pExtension) {
  g_signal_connect(pExtension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
