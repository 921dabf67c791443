#ifndef TUVK_SGIOHEADER_H
#define TUVK_SGIOHEADER_H

#include <scsi/sg.h>

// Helpers around the SCSI generic request header. The header is made once per
// connection: interface 'S', no sense buffer, driver default time-out, LUN
// inhibit.
sg_io_hdr_t* init_io_hdr();
void destroy_io_hdr(sg_io_hdr_t* header);
void set_cmd_data(sg_io_hdr_t* header, unsigned char* cdb, unsigned char length);
void set_xfer_data(sg_io_hdr_t* header, void* data, unsigned length);
void set_sense_data(sg_io_hdr_t* header, unsigned char* sense, unsigned char length);
// Sets the direction and issues SG_IO; 0, or -1 when the ioctl fails or the
// SCSI status is not 0. The data pointer is carried by the header.
int execute_Inquiry(int fd, sg_io_hdr_t* header, void* data, int direction);
void show_sense_buffer(sg_io_hdr_t* header);

#endif
