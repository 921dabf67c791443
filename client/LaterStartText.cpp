/*
 * Builds each message by splicing fixed phrases chosen by two facts: whether a user type is to be
 * written and whether the URL is empty. Brought gives the noun phrase and WhatItDoes the matching
 * verb phrase, which the public functions set into their own sentences. Nothing is printed or kept
 * between calls.
 */
#include "LaterStartText.h"

namespace {

// What the start brought, as "本次启动的…"; empty when nothing.
std::string Brought(const StartupArgs& args) {
  const bool bUrl = !args.strUrl.empty();
  // Both comes first: either single test below would match it too and leave the other half
  // unnamed.
  if (args.bWriteUserType && bUrl) return "本次启动的用户类型和网址";
  if (args.bWriteUserType) return "本次启动的用户类型";
  if (bUrl) return "本次启动的网址";
  return std::string();
}

// What the running client does with it once it carries it out.
std::string WhatItDoes(const StartupArgs& args) {
  const bool bUrl = !args.strUrl.empty();
  if (args.bWriteUserType && bUrl) return "写入用户类型并打开网址";
  if (args.bWriteUserType) return "写入用户类型";
  if (bUrl) return "打开网址";
  // Unlike Brought, never empty: a bare start still raises the window.
  return "把窗口带到前面";
}

// With a URL alone this gives "本次启动的网址已交给它", with nothing brought "本次启动已交给它".
std::string HandedOver(const StartupArgs& args) {
  const std::string strBrought = Brought(args);
  return (strBrought.empty() ? std::string("本次启动") : strBrought) + "已交给它";
}

}  // namespace

std::string NotHandedOverText(const StartupArgs& args, const std::string& strWhy) {
  const std::string strBrought = Brought(args);
  // With nothing brought, "把…交给它" would lack its object, so the whole opening changes.
  return (strBrought.empty() ? std::string("网银客户端已在运行，但未能让它把窗口带到前面：")
                             : "网银客户端已在运行，但未能把" + strBrought + "交给它：") +
         strWhy;
}

std::string UnansweredText(const StartupArgs& args, HeldAt held) {
  const std::string strDoes = WhatItDoes(args);
  switch (held) {
    // Leaves the switch for the last return, which promises no outcome.
    case HeldAt::kNone:
      break;
    case HeldAt::kShowPage:
      return "网银客户端已在运行，正等待用户回答它显示的窗口；" + HandedOver(args) + "，将在它显示页面时" + strDoes +
             "（它若就此退出，则不执行）";
    case HeldAt::kUntilEnd:
      return "网银客户端已在运行，正等待用户回答它显示的窗口；" + HandedOver(args) + "，仅在它回答后继续运行时" +
             strDoes + "（它退出或重启，则不执行）";
    case HeldAt::kExitPrompt:
      return "网银客户端已在运行，正询问用户是否退出；" + HandedOver(args) + "，用户取消退出时" + strDoes +
             "（退出则不执行）";
  }
  return "网银客户端已在运行，但尚未回答本次启动；" + HandedOver(args) + "，它回答时仍可能" + strDoes;
}

// Takes flags, not the arguments, since a start that brought both may lose only one.
std::string OvertakenText(bool bType, bool bUrl) {
  if (!bType && !bUrl) return std::string();
  return std::string("网银客户端已在运行；本次启动的") +
         (bType && bUrl ? "用户类型和网址"
          : bType       ? "用户类型"
                        : "网址") +
         "已被更晚开始的一次启动取代，未执行";
}

std::string OtherSessionText(const StartupArgs& args, pid_t pidHolder, const std::string& strBus) {
  const std::string strBrought = Brought(args);
  return "网银客户端已在本用户的另一个会话中运行（进程 " + std::to_string(pidHolder) + "，会话总线 " + strBus + "）；" +
         (strBrought.empty() ? std::string("本次启动") : strBrought) + "未交给它，请在那个会话中使用它";
}

std::string NoSessionBusText(const StartupArgs& args) {
  const std::string strBrought = Brought(args);
  return "本次启动没有会话总线（未设置会话总线地址，也没有运行时目录中的总线），无法联系本会话中运行的网银客户端；" +
         (strBrought.empty() ? std::string("本次启动") : strBrought) + "未交给它";
}

// Names the URL without testing strUrl, so it suits only a start that brought one.
std::string PageEndedText(const StartupArgs& args) {
  return std::string(
             "网银客户端已在运行，但在本次启动的网址开始加载前，显示页面的进程结束了；它会重新加载一次页面，"
             "未知能否打开本次启动的网址") +
         (args.bWriteUserType ? "（本次启动的用户类型已交给它）" : "");
}

std::string EarlierVersionText(const StartupArgs& args) {
  // A user type alone takes the window wording, then the suffix saying the type was not handed
  // over.
  return std::string("运行中的网银客户端版本较早，不回答本次启动：") +
         (args.strUrl.empty() ? "已请它把窗口带到前面，未知它是否执行" : "本次启动的网址已发给它，未知它是否打开") +
         (args.bWriteUserType ? "；本次启动的用户类型未交给它（它不接收用户类型）" : "");
}
