#pragma once
// Sizes of the cookie record's texts, shared by the renderer that asks and
// the browser process that answers.

#include <cstddef>
#include <string>

// The record's fields hold 4001 bytes: a value of at most 4000, and a URL
// or name of a clear or read request of at most 3999.
constexpr size_t kMaxCookieValue = 4000;
constexpr size_t kMaxCookieRequestText = 3999;

// At most nMaxBytes of strText, cut before a UTF-8 character that would not
// fit whole.
std::string Utf8Prefix(const std::string& strText, size_t nMaxBytes);
