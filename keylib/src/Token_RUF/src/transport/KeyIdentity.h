#ifndef TUVK_KEYIDENTITY_H
#define TUVK_KEYIDENTITY_H

// Which USB devices are the bank's keys, and how enumeration packs them.
// Pure functions shared by the real and the emulated key sources.

extern const unsigned short zq_vid;      // 0x1677
extern const unsigned int g_dev_pid[2];  // 0x7007 enterprise, 0x700B direct link

// Index of the product in g_dev_pid when the vendor is ours, else -1.
int matchKnownKey(unsigned vendorId, unsigned productId);

// Appends "path" + product id (2 bytes, most significant first) + a zero byte
// at *used when it fits, together with the list's final zero byte, into
// capacity. False (nothing written) when it does not fit.
bool packEnumEntry(char* list, int capacity, int* used, const char* path, unsigned productId);

// Text helpers for the attribute values of sysfs.
unsigned char charTohex(char c);
unsigned short atoiHex(const char* text);  // first four characters
bool appendU16_BE(unsigned char* buffer, unsigned position, unsigned capacity, unsigned short value);

#endif
