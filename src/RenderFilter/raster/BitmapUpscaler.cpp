#include "RenderFilter/raster/BitmapUpscaler.h"

#include <bitset>
#include <cstddef>
#include <cstring>

#include "RenderFilter/raster/ImageAnalysis.h"
#include "RenderFilter/raster/RasterKernels.h"
#include "RenderFilter/raster/RasterMemory.h"

namespace quilvane {

int BitmapUpscaler::AllocateBuffers(SmoothingImage& img)
{
    const std::size_t w = img.width;
    const std::size_t h = img.height;
    const std::size_t c = img.chan;
    RefineState& refine = img.refine;
    UpscalerBuffers& buffers = img.buffers;
    // Working widths below 4 never reach the refinement; their rows are empty.
    refine.sharpenedLength = w >= 4 ? static_cast<std::uint32_t>((w - 2) * c) : 0;
    refine.accumLength = w >= 4 ? static_cast<std::uint32_t>((2 * w - 8) * c) : 0;
    refine.rowBytes = static_cast<std::uint32_t>(w * c);
    if (img.oriented) {
        buffers.orientedCopy = RasterAllocate<std::uint8_t>(h * w * c);
    }
    refine.sharpened = RasterAllocate<std::int32_t>(4 * static_cast<std::size_t>(refine.sharpenedLength), Fill::Zeroed);
    refine.accum = RasterAllocate<std::int32_t>(4 * static_cast<std::size_t>(refine.accumLength), Fill::Zeroed);
    refine.counts = RasterAllocate<std::uint8_t>(2 * w, Fill::Zeroed);
    if ((img.oriented && !buffers.orientedCopy) || !refine.sharpened || !refine.accum || !refine.counts) {
        ReleaseBuffers(img);
        return -1;
    }
    // The window starts on rows 0..5 of the working rows (the copy when oriented).
    const std::uint8_t* base = img.oriented ? buffers.orientedCopy.get() : img.pixels;
    // Without source pixels (a request Process will pass over) the window stays empty.
    for (int i = 0; i < RefineState::kWindowSize; ++i) {
        refine.window[i] = base != nullptr && static_cast<std::size_t>(i) < h ? base + i * w * c : nullptr;
    }
    refine.nextRow =
        base != nullptr && h > RefineState::kWindowSize ? base + RefineState::kWindowSize * w * c : nullptr;
    return 0;
}

void BitmapUpscaler::ReleaseBuffers(SmoothingImage& img)
{
    img.buffers.orientedCopy.reset();
    img.refine.sharpened.reset();
    img.refine.accum.reset();
    img.refine.counts.reset();
}

void BitmapUpscaler::CopyOrientedView(SmoothingImage& img)
{
    // Offsets from the view start stay integers, so no pointer ever leaves the source.
    std::uint8_t* out = img.buffers.orientedCopy.get();
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * img.rowStep;
        for (std::uint32_t x = 0; x < img.width; ++x, offset += img.pixelStep, out += img.chan) {
            std::memcpy(out, img.pixels + offset, img.chan);
        }
    }
    img.pixels = img.buffers.orientedCopy.get();
}

bool BitmapUpscaler::HasFewColours(const SmoothingImage& img)
{
    const std::uint32_t c = img.chan;
    for (std::uint32_t ch = 0; ch < c; ++ch) {
        std::bitset<256> seen;
        std::size_t distinct = 0;
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t v = img.pixels[x * c + ch];
            if (!seen[v]) {
                seen[v] = true;
                if (++distinct == 17) {
                    return false;
                }
            }
        }
    }
    return true;
}

namespace {

// Row y of the sharpened working image. The border is copied, since it lacks a neighbour on
// one side; inner rows go through the row kernel (scalar reference or SIMD, identical bytes).
// Returns the source row itself where it stays unchanged, else out.
const std::uint8_t* SharpenedRow(const RasterKernels& kernels, const SmoothingImage& img, std::int32_t k,
                                 std::uint32_t y, std::uint8_t* out)
{
    const std::size_t row = static_cast<std::size_t>(img.width) * img.chan;
    const std::uint8_t* s = img.pixels + y * row;
    if (y == 0 || y + 1 >= img.height || img.width <= 2) {
        return s;
    }
    kernels.sharpenRow(s - row, s, s + row, row, img.chan, k, out);
    return out;
}

// The sharpened image as the linear scaler asks for it, one row at a time: the enlargement
// never needs more than the row in hand, so no sharpened copy of the image is kept.
class SharpenedRows final : public ScalerRowSource {
public:
    SharpenedRows(const SmoothingImage& img, std::int32_t k)
        : m_kernels(ActiveRasterKernels()), m_img(img), m_k(k),
          m_row(RasterAllocate<std::uint8_t>(static_cast<std::size_t>(img.width) * img.chan))
    {}
    bool Ready() const { return static_cast<bool>(m_row); }
    const std::uint8_t* Row(std::uint32_t y) override { return SharpenedRow(m_kernels, m_img, m_k, y, m_row.get()); }

private:
    const RasterKernels& m_kernels;
    const SmoothingImage& m_img;
    std::int32_t m_k;
    RasterBuffer<std::uint8_t> m_row;
};

}  // namespace

int BitmapUpscaler::Sharpen(const SmoothingImage& img, std::int32_t k, std::uint8_t* out)
{
    const std::uint32_t c = img.chan;
    if (c != 1 && c != 3) {
        return -1;
    }
    const RasterKernels& kernels = ActiveRasterKernels();
    const std::size_t row = static_cast<std::size_t>(img.width) * c;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint8_t* o = out + y * row;
        const std::uint8_t* sharpened = SharpenedRow(kernels, img, k, y, o);
        if (sharpened != o) {
            std::memcpy(o, sharpened, row);
        }
    }
    return 0;
}

int BitmapUpscaler::SharpenAndScale(SmoothingImage& img, std::int32_t ow, std::int32_t oh, int analysisClass)
{
    std::int32_t k;
    if (img.sizeClass == 2 || analysisClass == kStrongBlocking) {
        k = -154;
    } else {
        k = analysisClass == kWeakBlocking ? -205 : -614;
    }
    if (img.chan != 1 && img.chan != 3) {
        return -1;
    }
    SharpenedRows rows(img, k);
    if (!rows.Ready()) {
        return -1;
    }
    const std::uint32_t savedStride = img.stride;
    img.stride = img.width * img.chan;
    const int result = m_linear.Scale(&img, ow, oh, &rows);
    img.stride = savedStride;
    return result;
}

int BitmapUpscaler::ChooseAndScale(SmoothingImage& img, int analysisClass)
{
    if (img.oriented) {
        CopyOrientedView(img);
    }
    const std::int32_t ow = static_cast<std::int32_t>(2 * img.width);
    const std::int32_t oh = static_cast<std::int32_t>(2 * img.height);
    if (!HasFewColours(img)) {
        return m_nearest.Scale(&img, ow, oh);
    }
    // Small images get a lower gamma and threshold: their edges are fewer pixels wide.
    struct Tuning {
        double gamma;
        std::int32_t threshold;
    };
    static constexpr Tuning kBySizeClass[3] = {{2.2, 130}, {2.2, 100}, {2.0, 90}};
    const Tuning& t = kBySizeClass[img.sizeClass <= 2 ? img.sizeClass : 0];
    return Smooth2x(img, t.gamma, t.threshold, analysisClass);
}

}  // namespace quilvane
