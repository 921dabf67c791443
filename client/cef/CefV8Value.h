#pragma once
// The values that cross between the page object and its handler: the page's
// arguments as the handler reads them, and the value handed back.

#include <cstdint>
#include <string>
#include <vector>

// One argument of a page call. Only strings carry text; any other value
// (number, boolean, object, undefined) reads as the empty text.
struct CefV8Argument {
  bool bIsString = false;
  std::string strUtf8;

  static CefV8Argument Text(const std::string& strText) { return {true, strText}; }
  static CefV8Argument Other() { return {false, std::string()}; }
  const std::string& GetStringValue() const { return strUtf8; }
};
typedef std::vector<CefV8Argument> CefV8ValueList;

// What the page gets back: undefined unless the function set a value.
struct CefV8ReturnValue {
  enum Kind { kUndefined, kString, kBool };
  Kind eKind = kUndefined;
  std::string strText;
  bool bValue = false;

  void SetString(const std::string& strValue) {
    eKind = kString;
    strText = strValue;
  }
  void SetBool(bool b) {
    eKind = kBool;
    bValue = b;
  }
};
