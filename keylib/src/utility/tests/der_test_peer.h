#ifndef TUVK_DER_TEST_PEER_H
#define TUVK_DER_TEST_PEER_H

// Helpers for the DER, certificate and request tests: ByteArray forms of the
// shared hex, file and program helpers, and the openssl command-line tool as
// the independent peer.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Asn1ItemBase.h"
#include "ByteArray.h"
#include "TestSupport.h"

namespace dertest {

inline ByteArray fromVector(const ByteVector& v) { return ByteArray(v.data(), static_cast<unsigned>(v.size())); }

inline ByteArray fromString(const std::string& s) {
  return ByteArray(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
}

inline std::string toString(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// "30 0D 06 09" -> bytes; blanks are ignored.
inline ByteArray hex(const std::string& text) { return fromVector(testsupport::FromHex(text)); }

using testsupport::ToSpacedHex;

inline CAsn1ItemBase item(const ByteArray& der) {
  CAsn1ItemBase it;
  EXPECT_TRUE(CAsn1ItemBase::dump(der, it)) << ToSpacedHex(der);
  return it;
}

inline ByteArray readFile(const std::string& path) { return fromString(testsupport::ReadAll(path)); }

inline void writeFile(const std::string& path, const ByteArray& bytes) { testsupport::WriteAll(path, toString(bytes)); }

struct Result {
  int status;
  std::string out;
};

// Runs a fixed command line through the shell (stdin empty, bounded by a
// time-out) and returns its exit status and standard output.
inline Result run(const std::string& command) {
  Result r{-1, {}};
  r.status = testsupport::RunProgram({"sh", "-c", command}, "", &r.out, 60);
  return r;
}

// Value of "key=value" in openssl's output lines.
inline std::string field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// The DER slices of the items at depth 2 of a certificate (the fields of the
// to-be-signed body), as openssl asn1parse reports their offsets.
inline std::vector<ByteArray> tbsFields(const std::string& certPath) {
  std::vector<ByteArray> fields;
  ByteArray der = readFile(certPath);
  Result r = run("openssl asn1parse -inform DER -in " + certPath);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned offset, depth, header, length;
    if (std::sscanf(line.c_str(), " %u:d=%u hl=%u l=%u", &offset, &depth, &header, &length) == 4 && depth == 2)
      fields.push_back(der.sub(offset, header + length));
  }
  return fields;
}

}  // namespace dertest

#endif
