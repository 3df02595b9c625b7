/* A small C interface to jxrlib. jxrlib brings its own GUID and SAL headers, so only
 * JxrBridge.c includes them; this header uses nothing but standard C types, and the
 * JPEG XR codec file talks to the library only through it. */
#ifndef QV_WIC_JXRBRIDGE_H
#define QV_WIC_JXRBRIDGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stream callbacks: 0 on success, -1 on failure. read must deliver exactly size bytes. */
typedef struct QvJxrIo {
    void* context;
    int (*read)(void* context, void* buffer, size_t size);
    int (*write)(void* context, const void* buffer, size_t size);
    int (*set_position)(void* context, size_t position);
    int (*get_position)(void* context, size_t* position);
    int (*at_end)(void* context);
} QvJxrIo;

typedef enum QvJxrFormat {
    QV_JXR_OTHER = 0,
    QV_JXR_BLACKWHITE,
    QV_JXR_GRAY8,
    QV_JXR_GRAY16,
    QV_JXR_BGR24,
    QV_JXR_RGB24,
    QV_JXR_BGRA32,
    QV_JXR_RGBA32,
    QV_JXR_RGB48,
    QV_JXR_RGBA64,
    QV_JXR_CMYK32
} QvJxrFormat;

typedef struct QvJxrImageInfo {
    unsigned width;
    unsigned height;
    QvJxrFormat format;
    float dpi_x;
    float dpi_y;
    unsigned profile_size;
    /* Where the container says the coded image ends, and where its separate alpha plane
     * starts and how many bytes the container gives it (both 0 without one). */
    unsigned long long image_end;
    unsigned long long alpha_offset;
    unsigned long long alpha_byte_count;
} QvJxrImageInfo;

typedef struct QvJxrDecoder QvJxrDecoder;

/* Reads the container and image headers; null on failure. io must outlive the decoder. */
QvJxrDecoder* qv_jxr_decoder_open(const QvJxrIo* io, QvJxrImageInfo* info);
/* Copies the ICC profile (info.profile_size bytes). */
int qv_jxr_decoder_profile(QvJxrDecoder* decoder, unsigned char* buffer, unsigned size);
/* Decodes rows first_row .. first_row + rows - 1 into pixels, stride bytes apart. Bands
 * come in order, start on a multiple of 16 rows and, except the last, span a multiple of 16;
 * the library writes whole macroblock rows, so the buffer holds 16 rows more than asked. */
int qv_jxr_decoder_copy(QvJxrDecoder* decoder, unsigned first_row, unsigned rows, unsigned char* pixels, size_t stride);
void qv_jxr_decoder_close(QvJxrDecoder* decoder);

typedef struct QvJxrEncodeInfo {
    unsigned width;
    unsigned height;
    QvJxrFormat format; /* QV_JXR_GRAY8, QV_JXR_BGR24, QV_JXR_RGB24 or QV_JXR_BGRA32 */
    float dpi_x;
    float dpi_y;
    int quantizer; /* 1 lossless .. 255 */
    const unsigned char* profile;
    unsigned profile_size;
    /* Most bytes the coded alpha plane of QV_JXR_BGRA32 may take while it is held aside. */
    size_t alpha_plane_limit;
} QvJxrEncodeInfo;

typedef struct QvJxrEncoder QvJxrEncoder;

/* Rows are given in bands whose height is a multiple of 16, except the last. */
QvJxrEncoder* qv_jxr_encoder_open(const QvJxrIo* io, const QvJxrEncodeInfo* info);
int qv_jxr_encoder_write(QvJxrEncoder* encoder, unsigned rows, const unsigned char* pixels, size_t stride, int last);
/* Completes the file; the encoder is closed either way. */
int qv_jxr_encoder_finish(QvJxrEncoder* encoder);
void qv_jxr_encoder_close(QvJxrEncoder* encoder);

#ifdef __cplusplus
}
#endif

#endif
