#ifndef TUVK_SERIALJSON_H
#define TUVK_SERIALJSON_H

#include <string>
#include <vector>

// The texts of the serial-number exports.
namespace serialjson {

// {"list":["a","b"]}
std::string ListAnswer(const std::vector<std::string>& serials);
// {"UkSN":[a]}
std::string SingleAnswer(const std::string& serial);
// The serial a request names: after "UkSN" in double quotes, between the next
// "[" and the "]" after it, the text between the last two double quotes.
// Empty when any piece is missing.
std::string WantedSerial(const char* request);
// Copies text into a caller's buffer of 1024 bytes: at most 1023 characters
// and a zero byte. A NULL buffer is left alone.
void WriteBounded(char* buffer, const std::string& text);

}  // namespace serialjson

#endif
