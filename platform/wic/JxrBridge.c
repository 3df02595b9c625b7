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

/* A separate alpha plane is coded beside the image and copied after it at the end, so it
 * is held here meanwhile: in memory, growing as the library writes, up to a limit. */
struct QvJxrPlane {
    unsigned char* bytes;
    size_t size;
    size_t capacity;
    size_t position;
    size_t limit;
    /* The library does not check every write it makes, so a refused one is remembered. */
    int failed;
};

struct QvJxrEncoder {
    struct WMPStream stream; /* first, so the stream's callbacks can find the encoder */
    QvJxrIo io;
    PKImageEncode* encoder;
    int banding;
    int planar_alpha;
    size_t discard_position;
    struct WMPStream alpha_stream;
    struct QvJxrPlane alpha;
};

static struct QvJxrPlane* PlaneOf(struct WMPStream* stream) { return (struct QvJxrPlane*)stream->state.pvObj; }

static ERR PlaneClose(struct WMPStream** stream)
{
    *stream = NULL;
    return WMP_errSuccess;
}

static Bool PlaneAtEnd(struct WMPStream* stream)
{
    const struct QvJxrPlane* plane = PlaneOf(stream);
    return plane->position >= plane->size ? TRUE : FALSE;
}

static ERR PlaneRead(struct WMPStream* stream, void* buffer, size_t size)
{
    struct QvJxrPlane* plane = PlaneOf(stream);
    if (plane->position > plane->size || size > plane->size - plane->position) {
        return WMP_errFileIO;
    }
    memcpy(buffer, plane->bytes + plane->position, size);
    plane->position += size;
    return WMP_errSuccess;
}

static ERR PlaneWrite(struct WMPStream* stream, const void* buffer, size_t size)
{
    struct QvJxrPlane* plane = PlaneOf(stream);
    if (plane->position > plane->limit || size > plane->limit - plane->position) {
        plane->failed = 1;
        return WMP_errOutOfMemory;
    }
    if (plane->position + size > plane->capacity) {
        size_t capacity = plane->capacity < 65536 ? (plane->limit < 65536 ? plane->limit : 65536) : plane->capacity;
        unsigned char* bytes = NULL;
        while (capacity < plane->position + size) {
            capacity = capacity > plane->limit / 2 ? plane->limit : capacity * 2;
        }
        bytes = (unsigned char*)realloc(plane->bytes, capacity);
        if (bytes == NULL) {
            plane->failed = 1;
            return WMP_errOutOfMemory;
        }
        plane->bytes = bytes;
        plane->capacity = capacity;
    }
    if (plane->position > plane->size) {
        memset(plane->bytes + plane->size, 0, plane->position - plane->size);
    }
    memcpy(plane->bytes + plane->position, buffer, size);
    plane->position += size;
    if (plane->position > plane->size) {
        plane->size = plane->position;
    }
    return WMP_errSuccess;
}

static ERR PlaneSetPosition(struct WMPStream* stream, size_t position)
{
    PlaneOf(stream)->position = position;
    return WMP_errSuccess;
}

static ERR PlaneGetPosition(struct WMPStream* stream, size_t* position)
{
    *position = PlaneOf(stream)->position;
    return WMP_errSuccess;
}

static void InitPlane(struct WMPStream* stream, struct QvJxrPlane* plane, size_t limit)
{
    memset(stream, 0, sizeof(*stream));
    memset(plane, 0, sizeof(*plane));
    plane->limit = limit;
    stream->state.pvObj = plane;
    stream->fMem = FALSE;
    stream->Close = PlaneClose;
    stream->EOS = PlaneAtEnd;
    stream->Read = PlaneRead;
    stream->Write = PlaneWrite;
    stream->SetPos = PlaneSetPosition;
    stream->GetPos = PlaneGetPosition;
}

/* An encode given up half way still holds jxrlib's coding context, which only the end of the
 * banded encode frees. That end runs against a stream that keeps nothing, so the abandoned
 * output is never touched again. */
static ERR DiscardWrite(struct WMPStream* stream, const void* buffer, size_t size)
{
    (void)buffer;
    ((QvJxrEncoder*)stream)->discard_position += size;
    return WMP_errSuccess;
}

static ERR DiscardSetPosition(struct WMPStream* stream, size_t position)
{
    ((QvJxrEncoder*)stream)->discard_position = position;
    return WMP_errSuccess;
}

static ERR DiscardGetPosition(struct WMPStream* stream, size_t* position)
{
    *position = ((QvJxrEncoder*)stream)->discard_position;
    return WMP_errSuccess;
}

static void EndAbandonedEncode(QvJxrEncoder* self)
{
    size_t position = 0;
    if (!self->banding || self->encoder == NULL) {
        return;
    }
    self->banding = 0;
    /* The coding context exists once the first band was coded. */
    if (self->encoder->WMP.eBandedEncState != BANDEDENCSTATE_ENCODING) {
        return;
    }
    if (self->stream.GetPos(&self->stream, &position) != WMP_errSuccess) {
        position = 0;
    }
    self->discard_position = position;
    self->stream.Write = DiscardWrite;
    self->stream.SetPos = DiscardSetPosition;
    self->stream.GetPos = DiscardGetPosition;
    /* The alpha plane's coding context exists once its first band was coded; without it the
     * end of the banded encode would end a context that is not there, so only the image's is
     * ended. */
    if (self->planar_alpha && self->encoder->WMP.ctxSC_Alpha == NULL) {
        (void)ImageStrEncTerm(self->encoder->WMP.ctxSC);
        return;
    }
    (void)self->encoder->WritePixelsBandedEnd(self->encoder);
}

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

static int ReadAt(const QvJxrIo* io, size_t position, unsigned char* bytes, size_t size)
{
    return io->set_position(io->context, position) == 0 && io->read(io->context, bytes, size) == 0;
}

static unsigned long Little(const unsigned char* bytes, int size)
{
    unsigned long value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

/* jxrlib asserts, and so aborts the whole process, when the first directory of the container
 * holds a transformation outside its eight orientations. Such a file is refused before jxrlib
 * reads it; whatever else is wrong with a file is left to jxrlib, which reports it. */
static int TransformationInRange(const QvJxrIo* io)
{
    enum { kTransformationTag = 0xBC02, kOrientations = 8, kEntryBytes = 12 };
    unsigned char header[8];
    unsigned char count[2];
    unsigned char entry[kEntryBytes];
    size_t start = 0;
    int inRange = 1;
    if (io->get_position(io->context, &start) != 0) {
        return 0;
    }
    if (ReadAt(io, 0, header, sizeof(header)) && header[0] == 'I' && header[1] == 'I' && header[2] == 0xBC) {
        const size_t directory = Little(header + 4, 4);
        if (ReadAt(io, directory, count, sizeof(count))) {
            const unsigned long entries = Little(count, 2);
            for (unsigned long i = 0; i < entries && inRange; ++i) {
                if (!ReadAt(io, directory + 2 + i * kEntryBytes, entry, sizeof(entry))) {
                    break;
                }
                /* Whatever the entry's type, a value below 8 has zero upper bytes. */
                if (Little(entry, 2) == kTransformationTag && Little(entry + 8, 4) >= kOrientations) {
                    inRange = 0;
                }
            }
        }
    }
    return io->set_position(io->context, start) == 0 && inRange;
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
    if (!TransformationInRange(&self->io)) {
        free(self);
        return NULL;
    }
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
        info->image_end = (unsigned long long)misc->uImageOffset + misc->uImageByteCount;
        /* The library decodes a separate alpha plane only when both entries are there. */
        if (misc->uAlphaOffset != 0 && misc->uAlphaByteCount != 0) {
            info->alpha_offset = misc->uAlphaOffset;
            info->alpha_byte_count = misc->uAlphaByteCount;
        }
    }
    {
        /* Initialize leaves the decoder's alpha mode at 0, and in that mode the library
         * decodes no alpha at all, interleaved or planar: the alpha byte of every pixel is
         * left as the caller's buffer had it. Mode 2 decodes colour and alpha. */
        PKPixelInfo pixel;
        memset(&pixel, 0, sizeof(pixel));
        pixel.pGUIDPixFmt = &self->decoder->guidPixFormat;
        if (!Failed(PixelFormatLookup(&pixel, LOOKUP_FORWARD)) && (pixel.grBit & PK_pixfmtHasAlpha) != 0) {
            self->decoder->WMP.wmiSCP.uAlphaMode = 2;
        }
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
    case QV_JXR_BGRA32: format = &GUID_PKPixelFormat32bppBGRA; break;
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
    /* Alpha goes as a separate plane (mode 2). Interleaved alpha (mode 3) would need no
     * plane held aside, but the library never frees the second coding context it makes for
     * it: every such encode would leak a few macroblock rows' worth of memory. */
    self->planar_alpha = info->format == QV_JXR_BGRA32;
    parameters.uAlphaMode = self->planar_alpha ? 2 : 0;
    parameters.uiDefaultQPIndex = (U8)info->quantizer;
    InitPlane(&self->alpha_stream, &self->alpha, info->alpha_plane_limit);
    if (Failed(PKImageEncode_Create_WMP(&self->encoder))) {
        free(self);
        return NULL;
    }
    if (Failed(self->encoder->Initialize(self->encoder, &self->stream, &parameters, sizeof(parameters)))) {
        qv_jxr_encoder_close(self);
        return NULL;
    }
    /* Alpha is coded losslessly, as PNG and TIFF keep it: edges and transparent ground stay
     * exact whatever the colour's quantiser. */
    self->encoder->WMP.wmiSCP_Alpha.uiDefaultQPIndex = 1;
    if (Failed(self->encoder->SetPixelFormat(self->encoder, *format)) ||
        Failed(self->encoder->SetSize(self->encoder, (I32)info->width, (I32)info->height)) ||
        Failed(self->encoder->SetResolution(self->encoder, info->dpi_x, info->dpi_y)) ||
        (info->profile_size > 0 &&
         Failed(self->encoder->SetColorContext(self->encoder, info->profile, info->profile_size))) ||
        Failed(self->encoder->WritePixelsBandedBegin(self->encoder, self->planar_alpha ? &self->alpha_stream : NULL))) {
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
    return Failed(
               self->encoder->WritePixelsBanded(self->encoder, rows, (U8*)pixels, (U32)stride, last ? TRUE : FALSE)) ||
                   self->alpha.failed
               ? -1
               : 0;
}

/* The library writes the alpha plane's byte count as the offset where the plane ends
 * (offset plus count); the entry is written again here with the count itself, with the
 * library's own directory writer, so readers that check the plane against the file's size
 * find it whole. */
static int FixAlphaByteCount(QvJxrEncoder* self)
{
    WmpDE count;
    size_t position = self->encoder->WMP.wmiDEMisc.uOffAlphaByteCount;
    memset(&count, 0, sizeof(count));
    count.uTag = WMP_tagAlphaByteCount;
    count.uType = WMP_typLONG;
    count.uCount = 1;
    count.uValueOrOffset = (U32)self->encoder->WMP.nCbAlpha;
    return position == 0 || Failed(WriteWmpDE(&self->stream, &position, &count, NULL, NULL)) ? -1 : 0;
}

int qv_jxr_encoder_finish(QvJxrEncoder* self)
{
    int result = Failed(self->encoder->WritePixelsBandedEnd(self->encoder)) || self->alpha.failed ? -1 : 0;
    self->banding = 0;
    if (result == 0 && self->planar_alpha) {
        result = FixAlphaByteCount(self);
    }
    qv_jxr_encoder_close(self);
    return result;
}

void qv_jxr_encoder_close(QvJxrEncoder* self)
{
    if (self == NULL) {
        return;
    }
    EndAbandonedEncode(self);
    if (self->encoder != NULL) {
        self->encoder->Release(&self->encoder);
    }
    free(self->alpha.bytes);
    free(self);
}
