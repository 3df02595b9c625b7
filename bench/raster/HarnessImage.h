// Images, file input and the reference operations of the raster quality harness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvbench {

// Rows tightly packed; colour pixels are blue, green, red like the engine's.
struct Image {
    std::uint32_t w = 0, h = 0, c = 0;
    std::vector<std::uint8_t> px;

    std::uint8_t* Row(std::uint32_t y) { return px.data() + static_cast<std::size_t>(y) * w * c; }
    const std::uint8_t* Row(std::uint32_t y) const { return px.data() + static_cast<std::size_t>(y) * w * c; }
};

// Reads a PNG as 8-bit grey or blue-green-red (alpha dropped, 16 bits reduced). Throws on
// failure.
Image LoadPng(const std::string& path);

// Encodes at the quality and decodes again: the block noise of a JPEG at that quality.
Image JpegRoundTrip(const Image& img, int quality);

// Crops to even sides.
Image CropEven(const Image& img);
// Exact 2 x 2 area average, rounded.
Image Halve(const Image& img);
// Adds rows of white on top.
Image WithWhiteBand(const Image& img, std::uint32_t rows);

// The harness's own 2x references, centred sampling, edges held.
Image NearestDouble(const Image& img);
Image BilinearDouble(const Image& img);
Image BicubicDouble(const Image& img);  // Keys' cubic, a = -0.5

// PSNR over all samples and mean SSIM of the luma (8 x 8 windows), from row firstRow on.
double Psnr(const Image& a, const Image& b, std::uint32_t firstRow = 0);
double Ssim(const Image& a, const Image& b, std::uint32_t firstRow = 0);

}  // namespace qvbench
