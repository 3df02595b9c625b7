#include "RenderFilter/imaging/AreaAverageReducer.h"

#include <cstring>

namespace quilvane {

namespace {

// Averages round half up: (acc + W / 2) / W. The division is a multiply by
// floor(2^32 / W) + 1, which is exact while (acc + W / 2) x W stays below 2^32; sums of at
// most 16 pixels of 256ths (W <= 4096, acc < 256 W) keep within that.
constexpr std::uint32_t kMaxWeightSum = AreaAverageReducer::kMaxHeldRows * 256;

inline std::uint64_t Reciprocal(std::uint32_t weightSum)
{
    return (std::uint64_t{1} << 32) / weightSum + 1;
}

inline std::uint8_t Divide(std::uint32_t acc, std::uint32_t weightSum, std::uint64_t reciprocal)
{
    return static_cast<std::uint8_t>(((acc + weightSum / 2) * reciprocal) >> 32);
}

inline std::uint32_t WeightSum(const Span& span)
{
    if (span.first == span.last) {
        return span.firstWeight;
    }
    return span.firstWeight + (span.last - span.first - 1) * 256 + span.lastWeight;
}

// One loop per channel count, with the sums in named locals so that they stay in registers.
void ReduceRowColour(const std::vector<ColumnStep>& steps, const std::uint8_t* row, std::uint8_t* out)
{
    for (const ColumnStep& step : steps) {
        const std::uint8_t* p = row + step.firstOffset;
        const std::uint8_t* last = row + step.lastOffset;
        std::uint32_t b = 0;
        std::uint32_t g = 0;
        std::uint32_t r = 0;
        for (std::uint32_t i = 0; i < step.middle; ++i) {
            p += 3;
            b += p[0];
            g += p[1];
            r += p[2];
        }
        p = row + step.firstOffset;
        const std::uint32_t fw = step.firstWeight;
        const std::uint32_t lw = step.lastWeight;
        out[0] = Divide(fw * p[0] + (b << 8) + lw * last[0], step.weightSum, step.reciprocal);
        out[1] = Divide(fw * p[1] + (g << 8) + lw * last[1], step.weightSum, step.reciprocal);
        out[2] = Divide(fw * p[2] + (r << 8) + lw * last[2], step.weightSum, step.reciprocal);
        out += 3;
    }
}

void ReduceRowGrey(const std::vector<ColumnStep>& steps, const std::uint8_t* row, std::uint8_t* out)
{
    for (const ColumnStep& step : steps) {
        const std::uint8_t* p = row + step.firstOffset;
        std::uint32_t sum = 0;
        for (std::uint32_t i = 1; i <= step.middle; ++i) {
            sum += p[i];
        }
        *out++ = Divide(step.firstWeight * p[0] + (sum << 8) + step.lastWeight * row[step.lastOffset], step.weightSum,
                        step.reciprocal);
    }
}

}  // namespace

std::vector<Span> BuildSpans(std::uint32_t n, std::uint32_t m)
{
    std::vector<Span> spans;
    if (m == 0 || n < m) {
        return spans;
    }
    spans.resize(m);
    std::uint32_t index = 0;
    std::uint64_t remainder = 0;
    for (std::uint32_t k = 0; k < m; ++k) {
        spans[k].first = index;
        spans[k].firstWeight = 256 - static_cast<std::uint32_t>((remainder * 256) / m);
        remainder += n;
        while (remainder >= m) {
            remainder -= m;
            ++index;
        }
    }
    for (std::uint32_t k = 0; k + 1 < m; ++k) {
        const Span& next = spans[k + 1];
        if (next.firstWeight == 256) {
            spans[k].last = next.first - 1;
            spans[k].lastWeight = 256;
        } else {
            spans[k].last = next.first;
            spans[k].lastWeight = 256 - next.firstWeight;
        }
    }
    spans[m - 1].last = n - 1;
    spans[m - 1].lastWeight = 256;
    return spans;
}

bool AreaAverageReducer::Initialize(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t dstWidth,
                                    std::uint32_t dstHeight, std::uint32_t bitsPerPixel)
{
    if (bitsPerPixel != 8 && bitsPerPixel != 24) {
        return false;
    }
    m_columnSpans = BuildSpans(srcWidth, dstWidth);
    m_rowSpans = BuildSpans(srcHeight, dstHeight);
    if (m_columnSpans.empty() || m_rowSpans.empty()) {
        return false;
    }
    for (const auto* spans : {&m_columnSpans, &m_rowSpans}) {
        for (const Span& span : *spans) {
            if (WeightSum(span) > kMaxWeightSum || span.last - span.first >= kMaxHeldRows) {
                return false;
            }
        }
    }
    m_columnSteps.clear();
    m_columnSteps.reserve(m_columnSpans.size());
    for (const Span& span : m_columnSpans) {
        const bool single = span.first == span.last;
        const std::uint32_t weightSum = WeightSum(span);
        const std::uint32_t bytes = bitsPerPixel / 8;
        m_columnSteps.push_back({span.first * bytes, span.last * bytes, single ? 0 : span.last - span.first - 1,
                                 span.firstWeight, single ? 0 : span.lastWeight, weightSum, Reciprocal(weightSum)});
    }
    m_srcWidth = srcWidth;
    m_srcHeight = srcHeight;
    m_dstWidth = dstWidth;
    m_dstHeight = dstHeight;
    m_channels = bitsPerPixel / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(dstWidth) * m_channels;
    m_reducedRows = RasterAllocate<std::uint8_t>(rowBytes * kMaxHeldRows);
    m_outputRow = RasterAllocate<std::uint8_t>(rowBytes);
    m_accumulator = RasterAllocate<std::uint32_t>(rowBytes);
    m_inputCount = 0;
    m_outputIndex = 0;
    m_rowsConsumed = 0;
    if (!m_reducedRows || !m_outputRow || !m_accumulator) {
        m_channels = 0;
        return false;
    }
    return true;
}

void AreaAverageReducer::ReduceColumns(const std::uint8_t* row, std::uint8_t* out) const
{
    if (m_srcWidth == m_dstWidth) {
        std::memcpy(out, row, static_cast<std::size_t>(m_dstWidth) * m_channels);
    } else if (m_channels == 3) {
        ReduceRowColour(m_columnSteps, row, out);
    } else {
        ReduceRowGrey(m_columnSteps, row, out);
    }
}

void AreaAverageReducer::CombineRows(const Span& span)
{
    const std::size_t rowBytes = static_cast<std::size_t>(m_dstWidth) * m_channels;
    std::uint32_t* acc = m_accumulator.get();
    const std::uint8_t* held = m_reducedRows.get();
    for (std::size_t i = 0; i < rowBytes; ++i) {
        acc[i] = span.firstWeight * held[i];
    }
    for (std::uint32_t r = 1; r < m_inputCount; ++r) {
        const std::uint8_t* row = held + r * rowBytes;
        const std::uint32_t weight = r + 1 == m_inputCount ? span.lastWeight : 256u;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            acc[i] += weight * row[i];
        }
    }
    const std::uint32_t weightSum = WeightSum(span);
    const std::uint64_t reciprocal = Reciprocal(weightSum);
    std::uint8_t* out = m_outputRow.get();
    for (std::size_t i = 0; i < rowBytes; ++i) {
        out[i] = Divide(acc[i], weightSum, reciprocal);
    }
}

int AreaAverageReducer::FeedRow(const std::uint8_t* row)
{
    if (m_channels == 0 || row == nullptr || m_inputCount >= kMaxHeldRows || m_rowsConsumed >= m_srcHeight ||
        m_outputIndex >= m_dstHeight) {
        return -1;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(m_dstWidth) * m_channels;
    ReduceColumns(row, m_reducedRows.get() + m_inputCount * rowBytes);
    const std::uint32_t fed = m_rowsConsumed;
    ++m_rowsConsumed;
    ++m_inputCount;
    const Span& span = m_rowSpans[m_outputIndex];
    if (fed != span.last) {
        return 0;
    }
    const bool vertical = m_srcHeight > m_dstHeight;
    if (vertical) {
        CombineRows(span);
    } else {
        std::memcpy(m_outputRow.get(), m_reducedRows.get(), rowBytes);
    }
    if (vertical && span.lastWeight != 256) {
        // The last row is shared with the next output row.
        std::memmove(m_reducedRows.get(), m_reducedRows.get() + (m_inputCount - 1) * rowBytes, rowBytes);
        m_inputCount = 1;
    } else {
        m_inputCount = 0;
    }
    ++m_outputIndex;
    return static_cast<int>(rowBytes);
}

}  // namespace quilvane
