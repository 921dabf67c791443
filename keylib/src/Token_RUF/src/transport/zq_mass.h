#ifndef TUVK_ZQ_MASS_H
#define TUVK_ZQ_MASS_H

// The bank key's transport: discovery of its SCSI generic nodes and one APDU
// exchange over two vendor SCSI commands. Nothing here looks inside an APDU.
// When the environment variable TUVK_KEY_EMULATOR names a folder, keys are
// looked up and reached through the software key emulator there instead.

extern const unsigned char zq_cdb_w[6];  // FF 01 00 00 01 01: APDU to the key
extern const unsigned char zq_cdb_r[6];  // FF 02 00 00 01 01: response from the key
extern const int zq_cdb_len;

// size: in the capacity of list, out the bytes used (without the final zero).
// -1 for a null list or a capacity below 1, else 0 (also when nothing is found).
int zq_mass_enumdevice(char* list, int* size, int* count);
int zq_mass_connect(const char* path, void** handle);
// 0, -1 when the write command failed, -2 when the read command failed.
// responseLength: in the capacity of response, out the bytes received.
int zq_mass_sendcmd(void* handle, const unsigned char* apdu, unsigned apduLength, unsigned char* response,
                    unsigned* responseLength);
int zq_mass_disconnect(void* handle);
int zq_mass_reset(void* handle, unsigned char* data, unsigned* length);

int VendorFlashDiskSendAPDU(void* handle, const unsigned char* data, unsigned length);
int VendorFlashDiskResponse(void* handle, unsigned char* data, unsigned* length);

#endif
