/* jxrlib behind the C interface of JxrFixture.h. */
#include "JxrFixture.h"

#include <stdlib.h>
#include <string.h>

#include <JXRGlue.h>

static const PKPixelFormatGUID* PixelFormat(QvTestJxrFormat format)
{
    switch (format) {
    case QVTEST_JXR_RGBA32: return &GUID_PKPixelFormat32bppRGBA;
    case QVTEST_JXR_BGRA32: return &GUID_PKPixelFormat32bppBGRA;
    case QVTEST_JXR_RGBA64: return &GUID_PKPixelFormat64bppRGBA;
    }
    return NULL;
}

unsigned char* qvtest_write_jxr(const QvTestJxrImage* image, size_t* size)
{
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
        stream = NULL;
        encoder->Release(&encoder);
    } else if (encoder != NULL) {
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
