/*
 * Carries a whole frame from the decoder into 16-bit working samples, averages it down to 8-bit
 * samples and writes those in the output format. ReadWorkingImage removes the differences between
 * sources (palette, sample order, associated alpha), so ReduceWorkingImage and EightBitSamples
 * meet one form: red first, alpha last and not multiplied in. WriteExtendedFrame puts colour back
 * into the blue-first order of the output formats. The functions share no state beyond the buffers
 * passed between them.
 */
#include "RenderFilter/imaging/ExtendedImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "RenderFilter/imaging/AreaAverageReducer.h"

namespace quilvane {

namespace {

// Maps 0..65535 onto 0..255 with rounding: 32768 gives (32768 * 255 + 32767) / 65535 = 128. 8-bit
// values pass as they are.
std::uint8_t ToEight(std::uint32_t value, bool sixteen)
{
    return static_cast<std::uint8_t>(sixteen ? (value * 255u + 32767u) / 65535u : value);
}

// Weights are in 256ths of a pixel, so pixels strictly inside the span count whole. When the span
// lies within one pixel, first equals last and only the first weight applies.
std::uint32_t WeightAt(const Span& span, std::uint32_t index)
{
    return index == span.first ? span.firstWeight : (index == span.last ? span.lastWeight : 256u);
}

// Each index, read from the high bits of its byte down, becomes its palette entry's grey or
// red-green-blue samples and, with alpha, its alpha. An index past the palette's end (which
// a damaged file may hold) is opaque black rather than a read beyond the list.
void ExpandIndices(const std::vector<std::uint8_t>& raw, std::size_t stride, const SourceImage& source,
                   const ExtendedLayout& layout, std::vector<std::uint16_t>& samples)
{
    const std::uint32_t bits = layout.indexBits;
    const std::uint32_t mask = (1u << bits) - 1u;
    const std::uint32_t per = layout.Samples();
    std::uint16_t* out = samples.data();
    for (std::uint32_t y = 0; y < source.height; ++y) {
        const std::uint8_t* row = raw.data() + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < source.width; ++x, out += per) {
            const std::uint64_t bit = std::uint64_t{x} * bits;
            // With 4-bit indices, pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low
            // half of that byte.
            const std::uint32_t shift = 8u - bits - static_cast<std::uint32_t>(bit % 8);
            const std::uint32_t index = (row[bit / 8] >> shift) & mask;
            const WICColor entry = index < source.palette.size() ? source.palette[index] : 0xFF000000u;
            if (layout.colour == 1) {
                out[0] = static_cast<std::uint16_t>(entry & 0xFFu);
            } else {
                out[0] = static_cast<std::uint16_t>((entry >> 16) & 0xFFu);
                out[1] = static_cast<std::uint16_t>((entry >> 8) & 0xFFu);
                out[2] = static_cast<std::uint16_t>(entry & 0xFFu);
            }
            if (layout.alpha) {
                out[layout.colour] = static_cast<std::uint16_t>(entry >> 24);
            }
        }
    }
}

// Associated alpha: colour stored multiplied by alpha. Dividing it out (rounded, never above
// full scale) lets the rest of the path treat every alpha image alike; a wholly transparent
// pixel keeps colour 0.
void Unpremultiply(std::vector<std::uint16_t>& samples, const ExtendedLayout& layout)
{
    const std::uint32_t full = layout.sixteen ? 65535u : 255u;
    const std::uint32_t per = layout.Samples();
    for (std::size_t at = 0; at + per <= samples.size(); at += per) {
        const std::uint32_t a = samples[at + layout.colour];
        for (std::uint32_t c = 0; c < layout.colour; ++c) {
            const std::uint32_t v = samples[at + c];
            // At 8 bits, colour 64 under alpha 128 gives (64 * 255 + 64) / 128 = 128. The cap
            // catches colour stored larger than its alpha. At 16 bits the numerator reaches at
            // most 65535 * 65535 + 32767, which still fits 32 bits.
            samples[at + c] = static_cast<std::uint16_t>(a == 0 ? 0 : std::min(full, (v * full + a / 2) / a));
        }
    }
}

// Turns blue-first pixels into red-first ones and back, since the swap undoes itself. Pixels need
// at least three samples; a fourth, alpha, stays where it is.
template <typename Sample>
void SwapFirstAndThird(Sample* pixels, std::size_t count, std::uint32_t samples)
{
    for (std::size_t i = 0; i < count; ++i, pixels += samples) {
        std::swap(pixels[0], pixels[2]);
    }
}

}  // namespace

// Checks the limits and the palette before allocating, then decodes, widens and normalises. Size
// and layout are set only on success, so after a failure the image must not be used, though its
// samples may already have been resized.
HRESULT ReadWorkingImage(const SourceImage& source, const ExtendedLayout& layout, WorkingImage& image)
{
    const std::uint32_t samples = layout.Samples();
    const std::uint32_t sampleBytes = layout.sixteen ? 2 : 1;
    // Packed indices round up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const std::uint64_t stride = layout.indexBits != 0 ? (std::uint64_t{source.width} * layout.indexBits + 7) / 8
                                                       : std::uint64_t{source.width} * samples * sampleBytes;
    const std::uint64_t bytes = stride * source.height;
    const std::uint64_t count = std::uint64_t{source.width} * source.height * samples;
    // CopyPixels takes 32-bit sizes. The decoded bytes and the working samples, two bytes each,
    // are in memory together, so the limit applies to their sum.
    if (stride > UINT32_MAX || bytes > UINT32_MAX || !WithinWorkingLimit(bytes + count * 2)) {
        return E_OUTOFMEMORY;
    }
    if (layout.indexBits != 0 && source.palette.empty()) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    std::vector<std::uint8_t> raw;
    try {
        raw.resize(static_cast<std::size_t>(bytes));
        image.samples.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const WICRect rect{0, 0, static_cast<INT>(source.width), static_cast<INT>(source.height)};
    const HRESULT hr = source.frame->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(bytes), raw.data());
    if (FAILED(hr)) {
        return hr;
    }
    if (layout.indexBits != 0) {
        ExpandIndices(raw, static_cast<std::size_t>(stride), source, layout, image.samples);
    } else if (layout.sixteen) {
        // The imaging component's 16-bit samples are in the machine's own order.
        std::memcpy(image.samples.data(), raw.data(), raw.size());
    } else {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            image.samples[i] = raw[i];
        }
    }
    if (layout.blueFirst) {
        SwapFirstAndThird(image.samples.data(), std::size_t{source.width} * source.height, samples);
    }
    if (layout.premultiplied) {
        Unpremultiply(image.samples, layout);
    }
    image.width = source.width;
    image.height = source.height;
    image.layout = layout;
    return S_OK;
}

// Each output pixel sums the source pixels under its column and row spans, weighted by covered
// area and, with alpha, by alpha too. False means that no spans were built or the output could not
// be allocated; the caller cannot tell which.
bool ReduceWorkingImage(const WorkingImage& source, std::uint32_t tw, std::uint32_t th, std::vector<std::uint8_t>& out)
{
    const std::vector<Span> columns = BuildSpans(source.width, tw);
    const std::vector<Span> rows = BuildSpans(source.height, th);
    if (columns.empty() || rows.empty()) {
        return false;
    }
    const std::uint32_t samples = source.layout.Samples();
    const std::uint32_t colour = source.layout.colour;
    const bool alpha = source.layout.alpha;
    const bool sixteen = source.layout.sixteen;
    try {
        out.assign(std::size_t{tw} * th * samples, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // 64 bits leave room: at 16 bits a whole pixel adds at most 65536 * 65535 * 65535, just under
    // 2^48, so 65536 such pixels would still fit.
    std::uint64_t sums[5];
    for (std::uint32_t oy = 0; oy < th; ++oy) {
        const Span& rs = rows[oy];
        for (std::uint32_t ox = 0; ox < tw; ++ox) {
            const Span& cs = columns[ox];
            std::uint64_t area = 0;
            std::uint64_t coverage = 0;  // the weighted alpha sum
            std::memset(sums, 0, sizeof sums);
            for (std::uint32_t y = rs.first; y <= rs.last; ++y) {
                const std::uint32_t wy = WeightAt(rs, y);
                const std::uint16_t* pixel =
                    source.samples.data() + (std::size_t{y} * source.width + cs.first) * samples;
                for (std::uint32_t x = cs.first; x <= cs.last; ++x, pixel += samples) {
                    const std::uint64_t w = std::uint64_t{wy} * WeightAt(cs, x);
                    const std::uint64_t a = alpha ? pixel[colour] : 1u;
                    area += w;
                    coverage += w * a;
                    for (std::uint32_t c = 0; c < colour; ++c) {
                        sums[c] += w * a * pixel[c];
                    }
                }
            }
            std::uint8_t* target = out.data() + (std::size_t{oy} * tw + ox) * samples;
            // Two equally covered pixels, grey 200 opaque and grey 0 transparent, give colour 200
            // rather than 100, and alpha 127.5 rounded to 128. Zero coverage means that every
            // covered pixel is transparent; the colour is then 0 and the division is skipped.
            const std::uint64_t divisor = alpha ? coverage : area;
            for (std::uint32_t c = 0; c < colour; ++c) {
                const std::uint64_t mean = divisor == 0 ? 0 : (sums[c] + divisor / 2) / divisor;
                target[c] = ToEight(static_cast<std::uint32_t>(mean), sixteen);
            }
            if (alpha) {
                target[colour] = ToEight(static_cast<std::uint32_t>((coverage + area / 2) / area), sixteen);
            }
        }
    }
    return true;
}

std::vector<std::uint8_t> EightBitSamples(const WorkingImage& image)
{
    std::vector<std::uint8_t> out(image.samples.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = ToEight(image.samples[i], image.layout.sixteen);
    }
    return out;
}

// Creates the frame and writes its pixels, but leaves the commit to the caller. The buffer is
// reordered only once the requested format has been accepted, so the grey fallback reads it
// unchanged.
HRESULT WriteExtendedFrame(IWICImagingFactory* factory, const SourceImage& source, ColourContexts& contexts,
                           std::uint32_t width, std::uint32_t height, OutputResolution resolution,
                           const ExtendedLayout& layout, std::uint8_t* pixels, OutputImage& out)
{
    const std::size_t count = std::size_t{width} * height;
    HRESULT hr = out.Create(factory, source, contexts, width, height, resolution, &layout.output);
    if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT && layout.output == GUID_WICPixelFormat16bppGrayAlpha) {
        if (!WithinWorkingLimit(std::uint64_t{count} * 4)) {
            return E_OUTOFMEMORY;
        }
        std::vector<std::uint8_t> widened;
        try {
            widened.resize(count * 4);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Grey 90 with alpha 40 becomes 90, 90, 90, 40; equal colour samples need no swap.
            std::memset(widened.data() + i * 4, pixels[i * 2], 3);
            widened[i * 4 + 3] = pixels[i * 2 + 1];
        }
        // The refused attempt may have left the image partly set up, so creation starts again from
        // an empty one.
        out = OutputImage{};
        const GUID bgra = GUID_WICPixelFormat32bppBGRA;
        hr = out.Create(factory, source, contexts, width, height, resolution, &bgra);
        if (SUCCEEDED(hr)) {
            hr = out.frame->WritePixels(height, width * 4, width * 4 * height, widened.data());
        }
        return hr;
    }
    if (SUCCEEDED(hr)) {
        if (layout.output == GUID_WICPixelFormat32bppBGRA || layout.output == GUID_WICPixelFormat24bppBGR) {
            SwapFirstAndThird(pixels, count, layout.Samples());
        }
        const UINT stride = width * layout.Samples();
        hr = out.frame->WritePixels(height, stride, stride * height, pixels);
    }
    return hr;
}

// A flood fill whose queue starts with all visible pixels, so hidden pixels are reached in order
// of distance. In a row of A, hidden, hidden, B, the second pixel takes A's colour and the third
// B's. Only colour bytes are copied: alpha stays 0, so the filled pixels remain invisible.
void SpreadVisibleColour(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t samples)
{
    const std::size_t count = std::size_t{width} * height;
    const std::uint32_t colour = samples - 1;
    // Breadth first from every visible pixel: each hidden pixel takes the colour of the
    // pixel that reached it first.
    std::vector<std::uint32_t> queue;
    std::vector<bool> done(count, false);
    // Each pixel enters the queue at most once, so this capacity is never exceeded.
    queue.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (pixels[i * samples + colour] != 0) {
            done[i] = true;
            queue.push_back(static_cast<std::uint32_t>(i));
        }
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t at = queue[head];
        const std::uint32_t x = at % width;
        const std::uint32_t y = at / width;
        // At an edge the missing neighbour is replaced by the pixel itself, which is already done
        // and so is skipped.
        const std::uint32_t next[4] = {x > 0 ? at - 1 : at, x + 1 < width ? at + 1 : at, y > 0 ? at - width : at,
                                       y + 1 < height ? at + width : at};
        for (const std::uint32_t n : next) {
            if (!done[n]) {
                done[n] = true;
                std::memcpy(pixels + std::size_t{n} * samples, pixels + std::size_t{at} * samples, colour);
                queue.push_back(n);
            }
        }
    }
}

}  // namespace quilvane
