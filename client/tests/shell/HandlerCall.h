#pragma once
// Calling the page object's handler the way a page does, with the answer
// as one comparable text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CefV8HandlerEx.h"

inline CefV8ValueList Texts(const std::vector<std::string>& vecTexts) {
  CefV8ValueList list;
  for (const std::string& strText : vecTexts) list.push_back(CefV8Argument::Text(strText));
  return list;
}

// "u" undefined, "b:true", or "s:<text>".
inline std::string Call(CefV8HandlerEx& handler, const std::string& strName, const CefV8ValueList& args,
                        uint64_t nPage = 7) {
  CefV8ReturnValue retval;
  EXPECT_TRUE(handler.Execute(strName, nPage, args, retval));
  if (retval.eKind == CefV8ReturnValue::kString) return "s:" + retval.strText;
  if (retval.eKind == CefV8ReturnValue::kBool) return retval.bValue ? "b:true" : "b:false";
  return "u";
}
