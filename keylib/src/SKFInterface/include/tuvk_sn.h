#ifndef TUVK_SN_H
#define TUVK_SN_H

/* The serial numbers of the attached keys as short JSON texts. Output and
 * error buffers hold at least 1024 bytes; every text written is cut to 1023
 * characters and a zero byte. Both answer 0 on success and -1 on failure,
 * with the reason in the error buffer when it is not NULL. The two int
 * arguments are not used. */
#ifdef __cplusplus
extern "C" {
#endif

/* {"list":["serial",...]} of every attached key. */
int TUVK_ReadSN(const char* args, char* output, char* error, int reserved1, int reserved2);
/* {"UkSN":[serial]} when the key whose serial the request names
 * ({"UkSN":["serial"]}) is attached; output may be NULL. */
int TUVK_ReadAppointSN(const char* request, char* output, char* error, int reserved1, int reserved2);

#ifdef __cplusplus
}
#endif

#endif
