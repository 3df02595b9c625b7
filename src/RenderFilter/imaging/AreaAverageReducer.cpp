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

template <std::uint32_t C>
void ReduceRow(const std::vector<Span>& spans, const std::vector<std::uint64_t>& reciprocals,
               const std::uint8_t* row, std::uint8_t* out)
{
    for (std::size_t k = 0; k < spans.size(); ++k, out += C) {
        const Span& span = spans[k];
        const std::uint8_t* p = row + static_cast<std::size_t>(span.first) * C;
        std::uint32_t acc[C];
        for (std::uint32_t c = 0; c < C; ++c) {
            acc[c] = span.firstWeight * p[c];
        }
        if (span.last != span.first) {
            for (std::uint32_t i = span.first + 1; i < span.last; ++i) {
                p += C;
                for (std::uint32_t c = 0; c < C; ++c) {
                    acc[c] += 256u * p[c];
                }
            }
            p += C;
            for (std::uint32_t c = 0; c < C; ++c) {
                acc[c] += span.lastWeight * p[c];
            }
        }
        const std::uint32_t weightSum = WeightSum(span);
        for (std::uint32_t c = 0; c < C; ++c) {
            out[c] = Divide(acc[c], weightSum, reciprocals[k]);
        }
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
    m_columnReciprocals.resize(m_columnSpans.size());
    for (std::size_t k = 0; k < m_columnSpans.size(); ++k) {
        m_columnReciprocals[k] = Reciprocal(WeightSum(m_columnSpans[k]));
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
        ReduceRow<3>(m_columnSpans, m_columnReciprocals, row, out);
    } else {
        ReduceRow<1>(m_columnSpans, m_columnReciprocals, row, out);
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
