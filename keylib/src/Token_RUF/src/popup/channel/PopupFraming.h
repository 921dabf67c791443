#ifndef TUVK_POPUPFRAMING_H
#define TUVK_POPUPFRAMING_H

// The framing of a record on a pop-up pipe: padding with n bytes of value n
// (n = 16 - length mod 16, so 1 to 16), then SM4-ECB under the channel key.
// One framed message travels per opening of a pipe.

const int kPopupMessageMax = 4096;

// The 16-byte SM4 key of the channel (a build setting shared by the key
// libraries and both pop-up builds).
const unsigned char* GetSM4Key();
// The same key copied into the caller's 16 bytes.
void GetSM4Key(unsigned char* key);

// 0, or -1 when the framed message would exceed kPopupMessageMax.
int msg_Encrypt(unsigned char* out, int* outLength, const unsigned char* in, int inLength);
// *outLength holds the room at out on entry. 0 on success; -1 for a length
// that is not a positive multiple of 16 (or above kPopupMessageMax), a pad
// count outside 1..16 or above the length, or a record longer than the room.
int msg_Decrypt(const unsigned char* in, int inLength, unsigned char* out, int* outLength);
// The pop-up's reading of a request: as msg_Decrypt, but the pad count is
// whatever the last byte says, 0 to 255, as long as it is not above the
// length; a last byte 0 keeps the whole message.
int msg_DecryptRequest(const unsigned char* in, int inLength, unsigned char* out, int* outLength);

#endif
