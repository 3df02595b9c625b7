/* jxrlib behind the C interface of JxrBridge.h. */
#include "JxrBridge.h"

#include <stdlib.h>
#include <string.h>

#include <JXRGlue.h>

struct QvJxrDecoder {
    struct WMPStream stream;
    QvJxrIo io;
    PKImageDecode* decoder;
    unsigned next_row;
};

/* jxrlib frees its decoding context after the last row, and never when decoding stops
 * early (a failed band, or a frame given up half way). */
static void EndDecoding(QvJxrDecoder* self)
{
    if (self->decoder != NULL && self->decoder->WMP.ctxSC != NULL) {
        ImageStrDecTerm(self->decoder->WMP.ctxSC);
        self->decoder->WMP.ctxSC = NULL;
    }
}

struct QvJxrEncoder {
    struct WMPStream stream;
    QvJxrIo io;
    PKImageEncode* encoder;
    int banding;
};

/* The WMPStream is embedded in the bridge object, so closing it frees nothing. */
static const QvJxrIo* IoOf(struct WMPStream* stream) { return (const QvJxrIo*)stream->state.pvObj; }

static ERR StreamClose(struct WMPStream** stream)
{
    *stream = NULL;
    return WMP_errSuccess;
}

static Bool StreamAtEnd(struct WMPStream* stream)
{
    const QvJxrIo* io = IoOf(stream);
    return io->at_end(io->context) ? TRUE : FALSE;
}

static ERR StreamRead(struct WMPStream* stream, void* buffer, size_t size)
{
    const QvJxrIo* io = IoOf(stream);
    return io->read(io->context, buffer, size) == 0 ? WMP_errSuccess : WMP_errFileIO;
}

static ERR StreamWrite(struct WMPStream* stream, const void* buffer, size_t size)
{
    const QvJxrIo* io = IoOf(stream);
    return io->write(io->context, buffer, size) == 0 ? WMP_errSuccess : WMP_errFileIO;
}

static ERR StreamSetPosition(struct WMPStream* stream, size_t position)
{
    const QvJxrIo* io = IoOf(stream);
    return io->set_position(io->context, position) == 0 ? WMP_errSuccess : WMP_errFileIO;
}

static ERR StreamGetPosition(struct WMPStream* stream, size_t* position)
{
    const QvJxrIo* io = IoOf(stream);
    return io->get_position(io->context, position) == 0 ? WMP_errSuccess : WMP_errFileIO;
}

static void InitStream(struct WMPStream* stream, QvJxrIo* io)
{
    memset(stream, 0, sizeof(*stream));
    stream->state.pvObj = io;
    stream->fMem = FALSE;
    stream->Close = StreamClose;
    stream->EOS = StreamAtEnd;
    stream->Read = StreamRead;
    stream->Write = StreamWrite;
    stream->SetPos = StreamSetPosition;
    stream->GetPos = StreamGetPosition;
}

static QvJxrFormat FormatOf(const PKPixelFormatGUID* format)
{
    if (IsEqualGUID(format, &GUID_PKPixelFormatBlackWhite)) return QV_JXR_BLACKWHITE;
    if (IsEqualGUID(format, &GUID_PKPixelFormat8bppGray)) return QV_JXR_GRAY8;
    if (IsEqualGUID(format, &GUID_PKPixelFormat16bppGray)) return QV_JXR_GRAY16;
    if (IsEqualGUID(format, &GUID_PKPixelFormat24bppBGR)) return QV_JXR_BGR24;
    if (IsEqualGUID(format, &GUID_PKPixelFormat24bppRGB)) return QV_JXR_RGB24;
    if (IsEqualGUID(format, &GUID_PKPixelFormat32bppBGRA)) return QV_JXR_BGRA32;
    if (IsEqualGUID(format, &GUID_PKPixelFormat32bppRGBA)) return QV_JXR_RGBA32;
    if (IsEqualGUID(format, &GUID_PKPixelFormat48bppRGB)) return QV_JXR_RGB48;
    if (IsEqualGUID(format, &GUID_PKPixelFormat64bppRGBA)) return QV_JXR_RGBA64;
    if (IsEqualGUID(format, &GUID_PKPixelFormat32bppCMYK)) return QV_JXR_CMYK32;
    return QV_JXR_OTHER;
}

QvJxrDecoder* qv_jxr_decoder_open(const QvJxrIo* io, QvJxrImageInfo* info)
{
    QvJxrDecoder* self = (QvJxrDecoder*)calloc(1, sizeof(QvJxrDecoder));
    I32 width = 0;
    I32 height = 0;
    U32 profileSize = 0;
    if (self == NULL) {
        return NULL;
    }
    self->io = *io;
    InitStream(&self->stream, &self->io);
    if (Failed(PKImageDecode_Create_WMP(&self->decoder))) {
        free(self);
        return NULL;
    }
    if (Failed(self->decoder->Initialize(self->decoder, &self->stream)) ||
        Failed(self->decoder->GetSize(self->decoder, &width, &height)) || width <= 0 || height <= 0 ||
        Failed(self->decoder->GetResolution(self->decoder, &info->dpi_x, &info->dpi_y)) ||
        Failed(self->decoder->GetColorContext(self->decoder, NULL, &profileSize))) {
        qv_jxr_decoder_close(self);
        return NULL;
    }
    info->width = (unsigned)width;
    info->height = (unsigned)height;
    info->format = FormatOf(&self->decoder->guidPixFormat);
    info->profile_size = profileSize;
    {
        const WmpDEMisc* misc = &self->decoder->WMP.wmiDEMisc;
        unsigned long long image_end = (unsigned long long)misc->uImageOffset + misc->uImageByteCount;
        unsigned long long alpha_end = (unsigned long long)misc->uAlphaOffset + misc->uAlphaByteCount;
        info->data_end = alpha_end > image_end ? alpha_end : image_end;
    }
    return self;
}

int qv_jxr_decoder_profile(QvJxrDecoder* self, unsigned char* buffer, unsigned size)
{
    U32 got = size;
    return Failed(self->decoder->GetColorContext(self->decoder, buffer, &got)) || got != size ? -1 : 0;
}

int qv_jxr_decoder_copy(QvJxrDecoder* self, unsigned first_row, unsigned rows, unsigned char* pixels, size_t stride)
{
    PKRect rect;
    rect.X = 0;
    rect.Y = (I32)first_row;
    rect.Width = (I32)self->decoder->uWidth;
    rect.Height = (I32)rows;
    if (stride > 0xFFFFFFFFu) {
        return -1;
    }
    if (Failed(self->decoder->Copy(self->decoder, &rect, pixels, (U32)stride))) {
        EndDecoding(self);
        self->next_row = 0;
        return -1;
    }
    self->next_row = first_row + rows;
    return 0;
}

void qv_jxr_decoder_close(QvJxrDecoder* self)
{
    if (self == NULL) {
        return;
    }
    if (self->next_row > 0 && self->decoder != NULL && self->next_row < self->decoder->uHeight) {
        EndDecoding(self);
    }
    if (self->decoder != NULL) {
        self->decoder->Release(&self->decoder);
    }
    free(self);
}

QvJxrEncoder* qv_jxr_encoder_open(const QvJxrIo* io, const QvJxrEncodeInfo* info)
{
    CWMIStrCodecParam parameters;
    const PKPixelFormatGUID* format = NULL;
    QvJxrEncoder* self = (QvJxrEncoder*)calloc(1, sizeof(QvJxrEncoder));
    if (self == NULL) {
        return NULL;
    }
    self->io = *io;
    InitStream(&self->stream, &self->io);
    switch (info->format) {
    case QV_JXR_GRAY8: format = &GUID_PKPixelFormat8bppGray; break;
    case QV_JXR_BGR24: format = &GUID_PKPixelFormat24bppBGR; break;
    case QV_JXR_RGB24: format = &GUID_PKPixelFormat24bppRGB; break;
    default: free(self); return NULL;
    }
    memset(&parameters, 0, sizeof(parameters));
    parameters.bVerbose = FALSE;
    parameters.cfColorFormat = info->format == QV_JXR_GRAY8 ? Y_ONLY : YUV_444;
    parameters.bdBitDepth = BD_LONG;
    /* Spatial order writes each macroblock row as it is coded; frequency order holds the
     * whole image's bands until the end. */
    parameters.bfBitstreamFormat = SPATIAL;
    parameters.olOverlap = OL_ONE;
    parameters.sbSubband = SB_ALL;
    parameters.uAlphaMode = 0;
    parameters.uiDefaultQPIndex = (U8)info->quantizer;
    if (Failed(PKImageEncode_Create_WMP(&self->encoder))) {
        free(self);
        return NULL;
    }
    if (Failed(self->encoder->Initialize(self->encoder, &self->stream, &parameters, sizeof(parameters))) ||
        Failed(self->encoder->SetPixelFormat(self->encoder, *format)) ||
        Failed(self->encoder->SetSize(self->encoder, (I32)info->width, (I32)info->height)) ||
        Failed(self->encoder->SetResolution(self->encoder, info->dpi_x, info->dpi_y)) ||
        (info->profile_size > 0 &&
         Failed(self->encoder->SetColorContext(self->encoder, info->profile, info->profile_size))) ||
        Failed(self->encoder->WritePixelsBandedBegin(self->encoder, NULL))) {
        qv_jxr_encoder_close(self);
        return NULL;
    }
    self->banding = 1;
    return self;
}

int qv_jxr_encoder_write(QvJxrEncoder* self, unsigned rows, const unsigned char* pixels, size_t stride, int last)
{
    if (stride > 0xFFFFFFFFu) {
        return -1;
    }
    return Failed(self->encoder->WritePixelsBanded(self->encoder, rows, (U8*)pixels, (U32)stride, last ? TRUE : FALSE))
               ? -1
               : 0;
}

int qv_jxr_encoder_finish(QvJxrEncoder* self)
{
    int result = Failed(self->encoder->WritePixelsBandedEnd(self->encoder)) ? -1 : 0;
    self->banding = 0;
    qv_jxr_encoder_close(self);
    return result;
}

void qv_jxr_encoder_close(QvJxrEncoder* self)
{
    if (self == NULL) {
        return;
    }
    if (self->encoder != NULL) {
        self->encoder->Release(&self->encoder);
    }
    free(self);
}
