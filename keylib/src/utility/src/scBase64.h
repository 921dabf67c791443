#ifndef TUVK_SCBASE64_H
#define TUVK_SCBASE64_H

// Base64 of RFC 4648 (standard alphabet, '=' padding).
// Encoding: 0, or -1 when out cannot hold the text, its line feeds and the NUL.
// A linelength of 4 or more breaks lines every (linelength / 4 * 4) characters.
int sc_base64_encode(const unsigned char* in, unsigned inlen, unsigned char* out, unsigned outlen,
                     unsigned linelength);
// Decoding: the number of bytes written, or -1 for a bad character or a too
// small out. Line feeds and carriage returns are skipped.
int sc_base64_decode(const char* in, unsigned char* out, unsigned outlen);

#endif
