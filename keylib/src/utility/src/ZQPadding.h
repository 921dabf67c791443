#ifndef TUVK_ZQPADDING_H
#define TUVK_ZQPADDING_H

/* Padding of RSA blocks and block-cipher input over raw byte buffers.
 * RSA blocks travel least significant byte first: a block is built in the
 * usual big-endian layout and then reversed as a whole.
 *
 * Modes: 0x1101-0x1107 PKCS#1 v1.5 type 1 (SHA-1, MD5, MD2, none, SHA-256,
 * SHA-384, SHA-512 DigestInfo), 0x2105 type 2 with the constant filler 0x80
 * (the PIN and session-key block), 0x2107 PKCS#5 to 8 and 0x2108 PKCS#7 to 16
 * (not reversed, not removable). */

#include <stddef.h>

#define ZQ_PAD_SHA1 0x1101
#define ZQ_PAD_MD5 0x1102
#define ZQ_PAD_MD2 0x1103
#define ZQ_PAD_TYPE1_RAW 0x1104
#define ZQ_PAD_SHA256 0x1105
#define ZQ_PAD_SHA384 0x1106
#define ZQ_PAD_SHA512 0x1107
#define ZQ_PAD_PIN_BLOCK 0x2105
#define ZQ_PAD_PKCS5_8 0x2107
#define ZQ_PAD_PKCS7_16 0x2108

#ifdef __cplusplus
extern "C" {
#endif

/* Pads the dataLength bytes at the start of block in place. RSA modes: block
 * holds blockLength bytes; data that does not fit (dataLength + 3 + prefix >
 * blockLength) leaves the buffer unchanged. Block-cipher modes: block holds
 * dataLength + 16 bytes. The last two parameters are accepted and ignored. */
__attribute__((visibility("default"))) void ZQ_AddPadding(unsigned char* block, short dataLength, short blockLength,
                                                          short mode, void* unused, short unusedValue);

/* Strips a received RSA block of blockLength bytes (least significant byte
 * first): the payload goes to the start of block, its length to
 * *payloadLength. 0, or -1 for a malformed block or another mode. */
__attribute__((visibility("default"))) int ZQ_DelPadding(unsigned char* block, short blockLength,
                                                         short* payloadLength, short mode);

/* Reverses length bytes in place. */
__attribute__((visibility("default"))) void ZQ_ByteRev(unsigned char* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
