/*
 * Supplies the images, reference enlargements and scores with which a 2x result is judged against
 * its original. A PNG is decoded, cropped to even sides, halved and, if wanted, sent through JPEG;
 * the half is then doubled again, here or by the caller, and Psnr and Ssim compare the outcome
 * with the cropped original. The functions share no state: each takes its images by const
 * reference and returns a new image or a number. They all rely on tightly packed rows with
 * interleaved samples, blue first in colour.
 */
#include "HarnessImage.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qvbench {

Image LoadPng(const std::string& path)
{
    png_image image;
    // libpng wants the struct zeroed and the version set before the first call, and refuses a
    // version it does not match.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    }
    // The file's own format has to be tested before the next line replaces it with the requested
    // one, which the finishing call converts to. Palette images count as colour.
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = colour ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
    Image out;
    out.w = image.width;
    out.h = image.height;
    out.c = colour ? 3 : 1;
    out.px.resize(PNG_IMAGE_SIZE(image));
    // Stride 0 means packed rows. With no background given, transparent pixels are blended onto
    // what the buffer holds, here the zeros from resize, so they come out black.
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    return out;
}

Image JpegRoundTrip(const Image& img, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, the library allocates the memory itself. Buffer and size are
    // final only after jpeg_finish_compress, and the decoder reads straight from that memory, so
    // it is freed last.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = img.w;
    cinfo.image_height = img.h;
    cinfo.input_components = static_cast<int>(img.c);
    cinfo.in_color_space = img.c == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    // The defaults depend on in_color_space and also reset the quantisation tables, so this call
    // sits between the colour space and the quality. For colour they choose YCbCr with chroma
    // halved both ways, so colour detail is lost as well.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.Row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    jpeg_decompress_struct dinfo;
    dinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, buffer, size);
    jpeg_read_header(&dinfo, TRUE);
    // Must follow jpeg_read_header, which fills in a default output colour space.
    dinfo.out_color_space = img.c == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(&dinfo);
    Image out;
    out.w = dinfo.output_width;
    out.h = dinfo.output_height;
    out.c = img.c;
    out.px.resize(static_cast<std::size_t>(out.w) * out.h * out.c);
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = out.Row(dinfo.output_scanline);
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    std::free(buffer);
    return out;
}

// Clearing the lowest bit drops at most the last column and row, so 641 becomes 640. Only with
// even sides does halving and doubling return to the original size, as the scores need.
Image CropEven(const Image& img)
{
    Image out;
    out.w = img.w & ~1u;
    out.h = img.h & ~1u;
    out.c = img.c;
    out.px.resize(static_cast<std::size_t>(out.w) * out.h * out.c);
    for (std::uint32_t y = 0; y < out.h; ++y) {
        std::memcpy(out.Row(y), img.Row(y), static_cast<std::size_t>(out.w) * out.c);
    }
    return out;
}

Image Halve(const Image& img)
{
    Image out;
    out.w = img.w / 2;
    out.h = img.h / 2;
    out.c = img.c;
    out.px.resize(static_cast<std::size_t>(out.w) * out.h * out.c);
    for (std::uint32_t y = 0; y < out.h; ++y) {
        const std::uint8_t* a = img.Row(2 * y);
        const std::uint8_t* b = img.Row(2 * y + 1);
        std::uint8_t* o = out.Row(y);
        for (std::uint32_t x = 0; x < out.w; ++x) {
            for (std::uint32_t k = 0; k < img.c; ++k) {
                const std::size_t i = (2 * x) * img.c + k;
                // Adding 2 rounds to nearest with halves up: 10, 10, 11, 11 gives 44 / 4 = 11. The
                // largest sum, 1022, still yields 255.
                o[x * img.c + k] = static_cast<std::uint8_t>((a[i] + a[i + img.c] + b[i] + b[i + img.c] + 2) / 4);
            }
        }
    }
    return out;
}

Image WithWhiteBand(const Image& img, std::uint32_t rows)
{
    Image out = img;
    out.h = img.h + rows;
    // Replaces the copied pixels by the band; the image follows it, so its row r ends up at r +
    // rows.
    out.px.assign(static_cast<std::size_t>(rows) * img.w * img.c, 255);
    out.px.insert(out.px.end(), img.px.begin(), img.px.end());
    return out;
}

namespace {

// Filters rows first, then columns, staying in float between the passes so that rounding happens
// once. The tap count must be even, and the weights must sum to 1 at each phase because nothing
// normalises them.
template <typename Weights>
Image Separable2x(const Image& img, int taps, Weights weights)
{
    // Output j samples source position (j + 0.5) / 2 - 0.5.
    auto pass = [&](const std::vector<float>& in, std::uint32_t len, std::uint32_t count, std::size_t inStep,
                    std::size_t lineStep, std::vector<float>& out, std::size_t outStep, std::size_t outLine) {
        for (std::uint32_t line = 0; line < count; ++line) {
            for (std::uint32_t j = 0; j < 2 * len; ++j) {
                const double pos = (j + 0.5) / 2 - 0.5;
                // First of the taps centred around pos: with 4 taps, j = 3 gives pos 1.25 and taps
                // 0..3.
                const int base = static_cast<int>(std::floor(pos)) - (taps / 2 - 1);
                for (std::uint32_t k = 0; k < img.c; ++k) {
                    double sum = 0;
                    for (int t = 0; t < taps; ++t) {
                        // Only the read index is clamped; the weight keeps the unclamped distance.
                        // For bilinear at j = 0, weights 0.25 and 0.75 both read sample 0, which
                        // holds the edge.
                        const int i = std::clamp(base + t, 0, static_cast<int>(len) - 1);
                        sum += weights(pos - (base + t)) * in[line * lineStep + i * inStep + k];
                    }
                    out[line * outLine + j * outStep + k] = static_cast<float>(sum);
                }
            }
        }
    };
    const std::size_t c = img.c;
    std::vector<float> src(img.px.begin(), img.px.end());
    std::vector<float> wide(static_cast<std::size_t>(2) * img.w * img.h * c);
    pass(src, img.w, img.h, c, img.w * c, wide, c, 2 * img.w * c);
    std::vector<float> tall(static_cast<std::size_t>(4) * img.w * img.h * c);
    // Columns: lines are columns of the wide image, samples rows apart.
    pass(wide, img.h, 2 * img.w, 2 * img.w * c, c, tall, 2 * img.w * c, c);
    Image out;
    out.w = 2 * img.w;
    out.h = 2 * img.h;
    out.c = img.c;
    out.px.resize(tall.size());
    for (std::size_t i = 0; i < tall.size(); ++i) {
        // Bicubic's negative weights can overshoot the byte range, hence the clamp.
        out.px[i] = static_cast<std::uint8_t>(std::clamp(std::lround(tall[i]), 0l, 255l));
    }
    return out;
}

}  // namespace

Image NearestDouble(const Image& img)
{
    Image out;
    out.w = 2 * img.w;
    out.h = 2 * img.h;
    out.c = img.c;
    out.px.resize(static_cast<std::size_t>(out.w) * out.h * out.c);
    for (std::uint32_t y = 0; y < out.h; ++y) {
        for (std::uint32_t x = 0; x < out.w; ++x) {
            std::memcpy(out.Row(y) + x * img.c, img.Row(y / 2) + (x / 2) * img.c, img.c);
        }
    }
    return out;
}

Image BilinearDouble(const Image& img)
{
    return Separable2x(img, 2, [](double d) { return std::max(0.0, 1 - std::abs(d)); });
}

Image BicubicDouble(const Image& img)
{
    // The distances that occur are 0.25, 0.75, 1.25 and 1.75, weighted about 0.867, 0.227, -0.070
    // and -0.023, which sum to 1.
    return Separable2x(img, 4, [](double d) {
        const double a = -0.5, x = std::abs(d);
        if (x < 1) {
            return (a + 2) * x * x * x - (a + 3) * x * x + 1;
        }
        if (x < 2) {
            return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
        }
        return 0.0;
    });
}

// Both images need the same width and channels, b at least a's height, and firstRow must lie below
// a.h.
double Psnr(const Image& a, const Image& b, std::uint32_t firstRow)
{
    double se = 0;
    std::size_t n = 0;
    for (std::uint32_t y = firstRow; y < a.h; ++y) {
        const std::uint8_t* p = a.Row(y);
        const std::uint8_t* q = b.Row(y);
        for (std::size_t i = 0; i < static_cast<std::size_t>(a.w) * a.c; ++i, ++n) {
            const double d = static_cast<double>(p[i]) - q[i];
            se += d * d;
        }
    }
    const double mse = se / static_cast<double>(n);
    // Identical images would divide by zero; 99 keeps means over several images finite. An error
    // of 65.025 gives 30 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// Element 0 belongs to row firstRow, so callers index from there.
std::vector<double> Luma(const Image& img, std::uint32_t firstRow)
{
    std::vector<double> y;
    y.reserve(static_cast<std::size_t>(img.w) * (img.h - firstRow));
    for (std::uint32_t r = firstRow; r < img.h; ++r) {
        const std::uint8_t* p = img.Row(r);
        for (std::uint32_t x = 0; x < img.w; ++x) {
            y.push_back(img.c == 1 ? p[x] : 0.114 * p[3 * x] + 0.587 * p[3 * x + 1] + 0.299 * p[3 * x + 2]);
        }
    }
    return y;
}

}  // namespace

double Ssim(const Image& a, const Image& b, std::uint32_t firstRow)
{
    const std::vector<double> x = Luma(a, firstRow), y = Luma(b, firstRow);
    const std::uint32_t w = a.w, h = a.h - firstRow;
    constexpr std::uint32_t kWin = 8, kStep = 4;
    const double C1 = (0.01 * 255) * (0.01 * 255), C2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    std::size_t windows = 0;
    // Windows overlap by half and only whole ones count: a width of 10 has one window across and
    // leaves two columns unscored. At least 8 x 8 pixels must remain from firstRow on.
    for (std::uint32_t wy = 0; wy + kWin <= h; wy += kStep) {
        for (std::uint32_t wx = 0; wx + kWin <= w; wx += kStep) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (std::uint32_t j = 0; j < kWin; ++j) {
                for (std::uint32_t i = 0; i < kWin; ++i) {
                    const double u = x[(wy + j) * w + wx + i], v = y[(wy + j) * w + wx + i];
                    sx += u, sy += v, sxx += u * u, syy += v * v, sxy += u * v;
                }
            }
            const double n = kWin * kWin;
            const double mx = sx / n, my = sy / n;
            const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cov = sxy / n - mx * my;
            // C1 and C2 keep the quotient defined for flat windows: two all-black ones score
            // exactly 1.
            total += ((2 * mx * my + C1) * (2 * cov + C2)) / ((mx * mx + my * my + C1) * (vx + vy + C2));
            ++windows;
        }
    }
    return total / static_cast<double>(windows);
}

}  // namespace qvbench
