#ifndef TUVK_STRINGOP_H
#define TUVK_STRINGOP_H

// Hexadecimal text routines (digits 0-9 A-F on output, either case on input).
// Bytes are read as unsigned whatever the signedness of plain char.
class StringOp {
 public:
  // out needs room for 2 * count + 1 characters.
  static void byte2str(char* bytes, unsigned short count, char* out, int outSize);
  static void byte2str_reverse(char* bytes, unsigned short count, char* out, int outSize);
  static unsigned char getbyte(char* text, unsigned short i);
  static unsigned char getbyte2(char* text, unsigned short i);
  static void str2byte(char* text, char* out);
  static int checkhexstr(char* text);
  static void byte_reverse(unsigned char* in, unsigned short count, unsigned char* out);
  static void getstr(char* text, unsigned char value);
};

#endif
