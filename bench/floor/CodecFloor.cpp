// The codec floor of a conversion, in one process: for each image, one full decode of the
// source with the codec library and one encode of the output's pixels (a PPM or PGM made
// beforehand, resized like the output) with the settings quilvane's output uses (JPEG: the
// given quality and the source's chroma sampling; PNG: filtered in memory as quilvane's encoder
// does and compressed whole by libdeflate; TIFF: the source's compression and predictor,
// libtiff's default strips). The decode reads row by row into one row, as quilvane's converters do, so the floor pays for no whole
// decoded image that quilvane never holds.
//
//   qv_codec_floor QUALITY IN PIXELS.ppm OUT [IN PIXELS.ppm OUT]...
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0;
    int lumaH = 2;  // JPEG luma sampling factors of the source
    int lumaV = 2;
    std::uint16_t tiffCompression = COMPRESSION_LZW;  // of a TIFF source
    std::uint16_t tiffPredictor = PREDICTOR_NONE;
    std::vector<unsigned char> pixels;  // the encoder's input; a decode keeps only its last row
};

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

bool DecodeJpeg(const char* path, Image& image)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    image.lumaH = info.comp_info[0].h_samp_factor;
    image.lumaV = info.comp_info[0].v_samp_factor;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.channels = static_cast<unsigned>(info.output_components);
    image.pixels.resize(std::size_t{image.width} * image.channels);
    JSAMPROW row = image.pixels.data();
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

bool EncodeJpeg(const char* path, const Image& image, int quality)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = static_cast<int>(image.channels);
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (image.channels == 3) {
        info.comp_info[0].h_samp_factor = image.lumaH;
        info.comp_info[0].v_samp_factor = image.lumaV;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.pixels.data()) +
                       std::size_t{info.next_scanline} * image.width * image.channels;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return true;
}

// Rows into one row buffer; an interlaced image needs every row at once, as in quilvane.
bool DecodePng(const char* path, Image& image)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) == 16) {
        png_set_strip_16(png);
    }
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (passes > 1) {
        image.pixels.resize(rowBytes * image.height);
        std::vector<png_bytep> rows(image.height);
        for (unsigned y = 0; y < image.height; ++y) {
            rows[y] = image.pixels.data() + y * rowBytes;
        }
        png_read_image(png, rows.data());
    } else {
        image.pixels.resize(rowBytes);
        for (unsigned y = 0; y < image.height; ++y) {
            png_read_row(png, image.pixels.data(), nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// The share of pixels equal to their left neighbour over every fourth row, as quilvane's PNG
// encoder judges a graphic (at least 16 rows, three quarters such pixels): a graphic goes
// unfiltered, anything else with the filter of least absolute sum per row (libpng's choice).
bool IsGraphic(const Image& image)
{
    const std::size_t bpp = image.channels;
    const std::size_t rowBytes = std::size_t{image.width} * bpp;
    if (image.height < 16) {
        return false;
    }
    std::uint64_t flat = 0;
    std::uint64_t seen = 0;
    for (unsigned y = 0; y < image.height; y += 4) {
        const unsigned char* row = image.pixels.data() + y * rowBytes;
        for (unsigned x = 1; x < image.width; ++x) {
            flat += std::memcmp(row + (x - 1) * bpp, row + x * bpp, bpp) == 0 ? 1 : 0;
        }
        seen += image.width - 1;
    }
    return seen != 0 && flat * 4 >= seen * 3;
}

std::uint64_t AbsoluteSum(const unsigned char* bytes, std::size_t size)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int value = static_cast<signed char>(bytes[i]);
        sum += static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
    return sum;
}

// One row's filter type 1-4 into OUT; UP is the row above (zeros for the first). One loop per
// type, the first pixel apart, so that the compiler keeps each loop free of branches.
void FilterRow(int type, const unsigned char* row, const unsigned char* up, std::size_t size, std::size_t bpp,
               unsigned char* out)
{
    const std::size_t head = std::min(bpp, size);
    switch (type) {
    case 1:
        std::memcpy(out, row, head);
        for (std::size_t i = bpp; i < size; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
        }
        break;
    case 2:
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - up[i]);
        }
        break;
    case 3:
        for (std::size_t i = 0; i < head; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - (up[i] >> 1));
        }
        for (std::size_t i = bpp; i < size; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - ((row[i - bpp] + up[i]) >> 1));
        }
        break;
    default:
        for (std::size_t i = 0; i < head; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - up[i]);
        }
        for (std::size_t i = bpp; i < size; ++i) {
            const int a = row[i - bpp];
            const int b = up[i];
            const int c = up[i - bpp];
            const int pa = std::abs(b - c);
            const int pb = std::abs(a - c);
            const int pc = std::abs(a + b - 2 * c);
            const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            out[i] = static_cast<unsigned char>(row[i] - predicted);
        }
        break;
    }
}

// The chunks of a PNG whose image data is the zlib stream DATA.
bool WritePngChunks(const char* path, const Image& image, const unsigned char* data, std::size_t size)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::size_t at = 0; at < size; at += kChunk) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data + at, std::min(kChunk, size - at));
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// As quilvane writes a PNG that fits its working memory: filtered in memory, compressed in one
// piece by libdeflate at level 6 (quilvane's default level 4, two over for libdeflate), small
// graphics also by zlib with the smaller kept, libpng writing the chunks.
bool EncodePng(const char* path, const Image& image)
{
    const std::size_t bpp = image.channels;
    const std::size_t rowBytes = std::size_t{image.width} * bpp;
    const std::size_t filteredBytes = (rowBytes + 1) * image.height;
    const bool graphic = IsGraphic(image);
    std::vector<unsigned char> filtered(filteredBytes);
    const std::vector<unsigned char> zeros(rowBytes, 0);
    std::vector<unsigned char> trial(rowBytes);
    for (unsigned y = 0; y < image.height; ++y) {
        const unsigned char* row = image.pixels.data() + y * rowBytes;
        const unsigned char* up = y == 0 ? zeros.data() : row - rowBytes;
        unsigned char* out = filtered.data() + y * (rowBytes + 1);
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
        if (graphic) {
            continue;
        }
        std::uint64_t best = AbsoluteSum(out + 1, rowBytes);
        for (int type = 1; type <= 4; ++type) {
            FilterRow(type, row, up, rowBytes, bpp, trial.data());
            const std::uint64_t cost = AbsoluteSum(trial.data(), rowBytes);
            if (cost < best) {
                best = cost;
                out[0] = static_cast<unsigned char>(type);
                std::memcpy(out + 1, trial.data(), rowBytes);
            }
        }
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (compressor == nullptr) {
        return false;
    }
    std::vector<unsigned char> compressed(libdeflate_zlib_compress_bound(compressor, filteredBytes));
    std::size_t size =
        libdeflate_zlib_compress(compressor, filtered.data(), filteredBytes, compressed.data(), compressed.size());
    libdeflate_free_compressor(compressor);
    if (size == 0) {
        return false;
    }
    if (graphic && filteredBytes <= (std::size_t{1} << 20)) {
        uLongf zlibSize = compressBound(static_cast<uLong>(filteredBytes));
        std::vector<unsigned char> zlibCompressed(zlibSize);
        if (compress2(zlibCompressed.data(), &zlibSize, filtered.data(), static_cast<uLong>(filteredBytes), 6) ==
                Z_OK &&
            zlibSize < size) {
            compressed.swap(zlibCompressed);
            size = zlibSize;
        }
    }
    return WritePngChunks(path, image, compressed.data(), size);
}

// Strips of 8-bit samples, row by row into one row buffer.
bool DecodeTiff(const char* path, Image& image)
{
    TIFF* tiff = TIFFOpen(path, "r");
    if (tiff == nullptr) {
        return false;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &image.tiffCompression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &image.tiffPredictor);
    image.width = width;
    image.height = height;
    image.channels = samples;
    image.pixels.resize(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
    bool ok = !TIFFIsTiled(tiff);
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        ok = TIFFReadScanline(tiff, image.pixels.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

bool EncodeTiff(const char* path, const Image& image, std::uint16_t compression, std::uint16_t predictor, int quality)
{
    TIFF* tiff = TIFFOpen(path, "w");
    if (tiff == nullptr) {
        return false;
    }
    bool ok =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width) == 1 &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height) == 1 &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.channels) == 1 &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) == 1;
    if (ok && predictor != PREDICTOR_NONE) {
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, predictor) == 1;
    }
    if (ok && compression == COMPRESSION_JPEG) {
        ok = TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality) == 1;
    }
    ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
    // libtiff may change the row it is given (predictors), so it gets a copy, as in quilvane.
    const std::size_t rowBytes = std::size_t{image.width} * image.channels;
    std::vector<unsigned char> row(rowBytes);
    for (unsigned y = 0; ok && y < image.height; ++y) {
        std::memcpy(row.data(), image.pixels.data() + y * rowBytes, rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// A binary PPM (P6) or PGM (P5) of 8-bit samples.
bool ReadPnm(const char* path, Image& image)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char magic[3] = {};
    unsigned maxValue = 0;
    const bool header = std::fscanf(file, "%2s %u %u %u", magic, &image.width, &image.height, &maxValue) == 4 &&
                        maxValue == 255 && std::fgetc(file) != EOF;
    image.channels = std::strcmp(magic, "P6") == 0 ? 3 : 1;
    image.pixels.resize(std::size_t{image.width} * image.height * image.channels);
    const bool read = header && std::fread(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
    std::fclose(file);
    return read;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: qv_codec_floor QUALITY IN PIXELS.ppm OUT [IN PIXELS.ppm OUT]...\n");
        return 2;
    }
    const int quality = std::atoi(argv[1]);
    for (int i = 2; i + 2 < argc; i += 3) {
        const std::string in = argv[i];
        Image source;
        const bool jpeg = EndsWith(in, ".jpg") || EndsWith(in, ".jpeg");
        const bool tiff = EndsWith(in, ".tif") || EndsWith(in, ".tiff");
        if (!(jpeg   ? DecodeJpeg(in.c_str(), source)
              : tiff ? DecodeTiff(in.c_str(), source)
                     : DecodePng(in.c_str(), source))) {
            std::fprintf(stderr, "qv_codec_floor: cannot decode %s\n", in.c_str());
            return 1;
        }
        Image out;
        if (!ReadPnm(argv[i + 1], out)) {
            std::fprintf(stderr, "qv_codec_floor: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        out.lumaH = source.lumaH;
        out.lumaV = source.lumaV;
        // What quilvane writes for a TIFF source: its compression where libtiff writes it for
        // these layouts (both Deflate tags as Adobe's), LZW otherwise.
        std::uint16_t compression = source.tiffCompression;
        if (compression == COMPRESSION_DEFLATE) {
            compression = COMPRESSION_ADOBE_DEFLATE;
        } else if (compression == COMPRESSION_OJPEG) {
            compression = COMPRESSION_JPEG;
        } else if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW &&
                   compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_PACKBITS &&
                   compression != COMPRESSION_JPEG) {
            compression = COMPRESSION_LZW;
        }
        const std::uint16_t predictor = compression == COMPRESSION_LZW ? source.tiffPredictor : PREDICTOR_NONE;
        if (!(jpeg   ? EncodeJpeg(argv[i + 2], out, quality)
              : tiff ? EncodeTiff(argv[i + 2], out, compression, predictor, quality)
                     : EncodePng(argv[i + 2], out))) {
            std::fprintf(stderr, "qv_codec_floor: cannot encode %s\n", argv[i + 2]);
            return 1;
        }
    }
    return 0;
}
