#ifndef TUVK_DER_TEST_PEER_H
#define TUVK_DER_TEST_PEER_H

// Helpers for the DER, certificate and request tests: hex fixtures, a
// scratch folder, and the openssl command-line tool as the independent peer.

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Asn1ItemBase.h"
#include "ByteArray.h"

namespace dertest {

// "30 0D 06 09" -> bytes; spaces are ignored.
inline ByteArray hex(const std::string& text) {
  ByteArray out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.append(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(const ByteArray& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < bytes.length(); ++i) {
    if (i) out += ' ';
    out += digits[bytes.data()[i] >> 4];
    out += digits[bytes.data()[i] & 15];
  }
  return out;
}

inline std::string toHex(const ByteVector& bytes) {
  return toHex(ByteArray(bytes.data(), static_cast<unsigned>(bytes.size())));
}

inline ByteArray fromVector(const ByteVector& v) { return ByteArray(v.data(), static_cast<unsigned>(v.size())); }

inline ByteArray fromString(const std::string& s) {
  return ByteArray(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
}

inline std::string toString(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

inline CAsn1ItemBase item(const ByteArray& der) {
  CAsn1ItemBase it;
  EXPECT_TRUE(CAsn1ItemBase::dump(der, it)) << toHex(der);
  return it;
}

inline ByteArray readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fromString(s);
}

inline void writeFile(const std::string& path, const ByteArray& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Result {
  int status;
  std::string out;
};

// Runs a fixed command line through the shell (stdin closed, bounded by
// timeout) and returns its exit status and standard output.
inline Result run(const std::string& command) {
  std::string line = "timeout 60 sh -c '" + command + "' </dev/null 2>/dev/null";
  Result r{-1, {}};
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A scratch folder removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tuvk-der-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
