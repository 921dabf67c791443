/*
 * Writes the answers and reads the request of the serial-number exports with plain string
 * operations, not a JSON parser. The answer builders return whole texts, and WriteBounded fits
 * them into the caller's buffer.
 */
#include "SerialJson.h"

#include <cstring>

namespace serialjson {

namespace {
constexpr std::size_t kBufferSize = 1024;
}

std::string ListAnswer(const std::vector<std::string>& serials) {
  std::string text = "{\"list\":[";
  for (std::size_t i = 0; i < serials.size(); ++i) {
    if (i > 0) text += ",";
    text += "\"" + serials[i] + "\"";
  }
  return text + "]}";
}

std::string SingleAnswer(const std::string& serial) { return "{\"UkSN\":[" + serial + "]}"; }

// For {"UkSN":["A1"]} the text between the brackets is "A1" with its quotes; the last quote is at
// 3, the one before at 0, and the two characters between them are returned. With several serials
// in the list the last one is taken.
std::string WantedSerial(const char* request) {
  if (request == nullptr) return {};
  const std::string text(request);
  const std::string::size_type key = text.find("\"UkSN\"");
  if (key == std::string::npos) return {};
  const std::string::size_type open = text.find('[', key);
  if (open == std::string::npos) return {};
  const std::string::size_type close = text.find(']', open);
  if (close == std::string::npos) return {};
  const std::string inside = text.substr(open + 1, close - open - 1);
  const std::string::size_type last = inside.rfind('"');
  // A lone quote at position 0 has no partner, and last - 1 below would wrap around.
  if (last == std::string::npos || last == 0) return {};
  const std::string::size_type before = inside.rfind('"', last - 1);
  if (before == std::string::npos) return {};
  return inside.substr(before + 1, last - before - 1);
}

void WriteBounded(char* buffer, const std::string& text) {
  if (buffer == nullptr) return;
  // One byte is kept for the zero: a text of 1023 characters fits whole, longer ones are cut.
  const std::size_t length = text.size() < kBufferSize - 1 ? text.size() : kBufferSize - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace serialjson
