/* jxrlib behind the C interface of JxrFixture.h. */
#include "JxrFixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <JXRGlue.h>

/* Turns a caller's pixels into a complete JPEG XR file in memory through jxrlib and hands back a
   heap buffer with its length. Images with a separate alpha plane are encoded in the calling
   process; the others go through a forked child, which sends the length and then the bytes down a
   pipe. Both routes share one encode, which sets up the codec, feeds it the rows and works out the
   file's length from the encoder's own offsets. */
static const PKPixelFormatGUID* PixelFormat(QvTestJxrFormat format)
{
    switch (format) {
    case QVTEST_JXR_RGBA32: return &GUID_PKPixelFormat32bppRGBA;
    case QVTEST_JXR_BGRA32: return &GUID_PKPixelFormat32bppBGRA;
    case QVTEST_JXR_RGBA64: return &GUID_PKPixelFormat64bppRGBA;
    }
    return NULL;
}

/* Each step runs only while ok holds, so the first failure skips the rest and still reaches the
   one cleanup path. On success the caller owns the returned buffer; on failure it gets NULL and
   the size is left unset. */
static unsigned char* Encode(const QvTestJxrImage* image, size_t* size)
{
    /* Four samples a pixel: a row of 333 pixels takes 2664 bytes at 16 bits a sample and 1332 at
       8. */
    const size_t stride = (size_t)image->width * (image->format == QVTEST_JXR_RGBA64 ? 8 : 4);
    /* Room for the file and for the alpha plane a banded encode keeps aside: far more than
     * any coded test image needs. */
    const size_t capacity = stride * image->height * 3 + 65536;
    unsigned char* file = (unsigned char*)calloc(1, capacity);
    unsigned char* aside = (unsigned char*)calloc(1, capacity);
    struct WMPStream* stream = NULL;
    struct WMPStream* alphaStream = NULL;
    PKImageEncode* encoder = NULL;
    CWMIStrCodecParam parameters;
    int ok = file != NULL && aside != NULL;
    memset(&parameters, 0, sizeof(parameters));
    parameters.cfColorFormat = YUV_444;
    parameters.bdBitDepth = BD_LONG;
    parameters.bfBitstreamFormat = SPATIAL;
    parameters.olOverlap = OL_ONE;
    parameters.sbSubband = SB_ALL;
    parameters.uAlphaMode = image->planar_alpha ? 2 : 3;
    parameters.uiDefaultQPIndex = (U8)image->quantizer;
    parameters.uiDefaultQPIndexAlpha = (U8)image->quantizer;
    ok = ok && !Failed(CreateWS_Memory(&stream, file, capacity)) &&
         !Failed(CreateWS_Memory(&alphaStream, aside, capacity));
    ok = ok && !Failed(PKImageEncode_Create_WMP(&encoder));
    ok = ok && !Failed(encoder->Initialize(encoder, stream, &parameters, sizeof(parameters)));
    ok = ok && !Failed(encoder->SetPixelFormat(encoder, *PixelFormat(image->format)));
    ok = ok && !Failed(encoder->SetSize(encoder, (I32)image->width, (I32)image->height));
    ok = ok && !Failed(encoder->SetResolution(encoder, image->dpi, image->dpi));
    if (ok && image->banded) {
        ok = !Failed(encoder->WritePixelsBandedBegin(encoder, alphaStream));
        for (unsigned row = 0; ok && row < image->height; row += 16) {
            /* The last band may be short: 70 rows go in as four bands of 16 and one of 6, and only
               that one, where 64 + 6 reaches the height, is flagged as last. */
            const unsigned rows = image->height - row < 16 ? image->height - row : 16;
            ok = !Failed(encoder->WritePixelsBanded(encoder, rows, (U8*)image->pixels + row * stride, (U32)stride,
                                                    row + rows == image->height));
        }
        ok = ok && !Failed(encoder->WritePixelsBandedEnd(encoder));
    } else if (ok) {
        ok = !Failed(encoder->WritePixels(encoder, image->height, (U8*)image->pixels, (U32)stride));
    }
    if (ok) {
        /* The stream stands wherever the header fix-ups left it: the file ends where the last
         * of its two coded parts does. */
        size_t end = (size_t)encoder->WMP.nOffImage + (size_t)encoder->WMP.nCbImage;
        const size_t alphaEnd = (size_t)encoder->WMP.nOffAlpha + (size_t)encoder->WMP.nCbAlpha;
        *size = alphaEnd > end ? alphaEnd : end;
    }
    /* An initialised encoder closes its stream when released. */
    if (encoder != NULL && encoder->pStream != NULL) {
        /* Cleared so that the cleanup below does not close the stream a second time. */
        stream = NULL;
        encoder->Release(&encoder);
    } else if (encoder != NULL) {
        /* No stream was attached, so only the encoder's memory goes here and the stream is closed
           below. */
        PKFree((void**)&encoder);
    }
    if (alphaStream != NULL) {
        alphaStream->Close(&alphaStream);
    }
    if (stream != NULL) {
        stream->Close(&stream);
    }
    free(aside);
    if (!ok) {
        free(file);
        return NULL;
    }
    return file;
}

/* A pipe may take fewer bytes than offered, so this loops until all are written; a size of zero
   succeeds without touching the data. */
static int WriteAll(int fd, const void* data, size_t size)
{
    const unsigned char* bytes = (const unsigned char*)data;
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) {
            return 0;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return 1;
}

/* End of file before the full size counts as failure, which is how a child that dies early is
   noticed. */
static int ReadAll(int fd, void* data, size_t size)
{
    unsigned char* bytes = (unsigned char*)data;
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) {
            return 0;
        }
        bytes += got;
        size -= (size_t)got;
    }
    return 1;
}

/* jxrlib never frees the second coding context of interleaved alpha, so those files are
 * written in a child process, whose leak ends with it; the file comes back through a pipe. */
unsigned char* qvtest_write_jxr(const QvTestJxrImage* image, size_t* size)
{
    int fds[2];
    pid_t child;
    size_t got = 0;
    unsigned char* file = NULL;
    int status = 0;
    if (image->planar_alpha) {
        return Encode(image, size);
    }
    if (pipe(fds) != 0) {
        return NULL;
    }
    child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return NULL;
    }
    if (child == 0) {
        size_t written = 0;
        unsigned char* bytes = Encode(image, &written);
        close(fds[0]);
        /* A failed encode sends a length of zero and no bytes, which the parent reads as failure. */
        if (bytes == NULL) {
            written = 0;
        }
        (void)(WriteAll(fds[1], &written, sizeof(written)) && WriteAll(fds[1], bytes, written));
        /* Skips the exit handlers and buffered output inherited from the test process, which would
           otherwise run twice. */
        _exit(0);
    }
    /* While the parent held this end open, its reads could never see end of file. */
    close(fds[1]);
    if (ReadAll(fds[0], &got, sizeof(got)) && got > 0) {
        file = (unsigned char*)malloc(got);
        if (file != NULL && !ReadAll(fds[0], file, got)) {
            free(file);
            file = NULL;
        }
    }
    /* Closed before the wait: if reading stopped early, a child blocked on a full pipe is released
       instead of both waiting forever. */
    close(fds[0]);
    while (waitpid(child, &status, 0) < 0) {}
    *size = got;
    return file;
}
