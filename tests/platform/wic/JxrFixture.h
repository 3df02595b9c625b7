/* Writes JPEG XR test images straight with jxrlib, for the layouts our encoder never produces
 * (a separate alpha plane, BGRA, 16-bit samples). Standard C types only: jxrlib's own GUID
 * and SAL headers stay in JxrFixture.c. */
#ifndef QV_TESTS_JXRFIXTURE_H
#define QV_TESTS_JXRFIXTURE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QvTestJxrFormat { QVTEST_JXR_RGBA32, QVTEST_JXR_BGRA32, QVTEST_JXR_RGBA64 } QvTestJxrFormat;

typedef struct QvTestJxrImage {
    unsigned width;
    unsigned height;
    QvTestJxrFormat format;
    int planar_alpha; /* 1: a separate alpha plane; 0: alpha interleaved with the colour */
    int banded;       /* 1: written in bands of 16 rows; 0: in one call */
    int quantizer;    /* 1 lossless .. 255, for colour and alpha alike */
    float dpi;
    const unsigned char* pixels; /* rows without padding */
} QvTestJxrImage;

/* The file in a malloc'd buffer (free it), null on failure. */
unsigned char* qvtest_write_jxr(const QvTestJxrImage* image, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
