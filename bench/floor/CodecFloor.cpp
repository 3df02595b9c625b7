// The codec floor of a conversion, in one process: for each image, one full decode of the
// source with the codec library and one encode of the output's pixels (a PPM or PGM made
// beforehand, resized like the output) with the settings quilvane's output uses (JPEG: the
// given quality and the source's chroma sampling; PNG: zlib level 4 and adaptive filters;
// TIFF: the source's compression and predictor, libtiff's default strips). The decode reads
// row by row into one row, as quilvane's converters do, so the floor pays for no whole
// decoded image that quilvane never holds.
//
//   qv_codec_floor QUALITY IN PIXELS.ppm OUT [IN PIXELS.ppm OUT]...
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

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

bool EncodePng(const char* path, const Image& image)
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
    png_set_compression_level(png, 4);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (unsigned y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * image.channels);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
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
