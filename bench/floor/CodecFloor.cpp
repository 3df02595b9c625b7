// The codec floor of a conversion, in one process: for each image, one full decode of the
// source with the codec library and one encode of the output's pixels (a PPM or PGM made
// beforehand, resized like the output) with the settings quilvane's output uses (JPEG: the
// given quality and the source's chroma sampling; PNG: zlib level 4 and adaptive filters).
//
//   qv_codec_floor QUALITY IN PIXELS.ppm OUT [IN PIXELS.ppm OUT]...
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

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
    std::vector<unsigned char> pixels;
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
    image.pixels.resize(std::size_t{image.width} * image.height * image.channels);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + std::size_t{info.output_scanline} * image.width * image.channels;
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

bool DecodePng(const char* path, Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path)) {
        return false;
    }
    png.format = (png.format & PNG_FORMAT_FLAG_COLOR) ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    image.width = png.width;
    image.height = png.height;
    image.channels = PNG_IMAGE_SAMPLE_CHANNELS(png.format);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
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
    png_set_IHDR(png, info, image.width, image.height, 8, image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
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
        if (!(jpeg ? DecodeJpeg(in.c_str(), source) : DecodePng(in.c_str(), source))) {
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
        if (!(jpeg ? EncodeJpeg(argv[i + 2], out, quality) : EncodePng(argv[i + 2], out))) {
            std::fprintf(stderr, "qv_codec_floor: cannot encode %s\n", argv[i + 2]);
            return 1;
        }
    }
    return 0;
}
