/*
 * Shrinks an 8- or 24-bit image row by row, averaging source pixels by the share of them that
 * falls into an output pixel, in units of 1/256. Initialize computes the spans of both axes and
 * allocates the buffers; FeedRow then takes the source rows from top to bottom. A row is first
 * reduced in width and held, and when the last row of the current output span arrives, the held
 * rows are combined into m_outputRow. FeedRow returns that row's byte count, 0 while more input is
 * needed, or -1 when it refuses the call.
 */
#include "RenderFilter/imaging/AreaAverageReducer.h"

#include <cstring>

namespace quilvane {

namespace {

constexpr std::uint32_t kMaxWeightSum = AreaAverageReducer::kMaxHeldRows * 256;

// The total to divide by. Inner pixels count 256 each; a span of one pixel has its whole weight in
// firstWeight, so lastWeight must not be added again.
inline std::uint32_t WeightSum(const Span& span)
{
    if (span.first == span.last) {
        return span.firstWeight;
    }
    return span.firstWeight + (span.last - span.first - 1) * 256 + span.lastWeight;
}

}  // namespace

// Splits n source pixels into m adjoining spans; empty when m is 0 or the axis would grow. For n =
// 5, m = 2, the spans are pixels 0 to 2 with end weights 256 and 128, and pixels 2 to 4 with 128
// and 256. Both sum to 640, which is 2.5 pixels.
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
        // remainder / m is the part of this pixel that belongs to the previous span. It stays
        // below m, so the weight lies between 1 and 256; 64 bits keep the product from
        // overflowing.
        spans[k].firstWeight = 256 - static_cast<std::uint32_t>((remainder * 256) / m);
        remainder += n;
        while (remainder >= m) {
            remainder -= m;
            ++index;
        }
    }
    for (std::uint32_t k = 0; k + 1 < m; ++k) {
        const Span& next = spans[k + 1];
        // The next span starts on a whole pixel, so nothing is shared and this one ends just
        // before it. Otherwise both use the same pixel, and their two weights add up to 256.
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
            const std::uint32_t weightSum = WeightSum(span);
            // The length is tested besides the sum: with partial weights at both ends,
            // kMaxHeldRows + 1 rows can still stay within kMaxWeightSum, yet would not fit the row
            // slots.
            if (weightSum < 2 || weightSum > kMaxWeightSum || span.last - span.first >= kMaxHeldRows) {
                return false;
            }
        }
    }
    m_columnSteps.clear();
    m_columnSteps.reserve(m_columnSpans.size());
    for (const Span& span : m_columnSpans) {
        m_columnSteps.push_back(MakeColumnStep(span.first, span.firstWeight, span.last, span.lastWeight,
                                               WeightSum(span), bitsPerPixel / 8));
    }
    m_kernels = &ActiveRasterKernels();
    m_srcWidth = srcWidth;
    m_srcHeight = srcHeight;
    m_dstWidth = dstWidth;
    m_dstHeight = dstHeight;
    m_channels = bitsPerPixel / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(dstWidth) * m_channels;
    // The extra slot takes a row that FeedRow reduces ahead while the held rows fill the others.
    m_reducedRows = RasterAllocate<std::uint8_t>(rowBytes * (kMaxHeldRows + 1));
    m_outputRow = RasterAllocate<std::uint8_t>(rowBytes);
    m_accumulator = RasterAllocate<std::uint32_t>(rowBytes);
    m_inputCount = 0;
    m_outputIndex = 0;
    m_rowsConsumed = 0;
    m_reducedAhead = nullptr;
    if (!m_reducedRows || !m_outputRow || !m_accumulator) {
        // Makes FeedRow refuse calls, since it would otherwise write through a null buffer.
        m_channels = 0;
        return false;
    }
    return true;
}

void AreaAverageReducer::ReduceColumns(const std::uint8_t* row, std::uint8_t* out) const
{
    if (m_srcWidth == m_dstWidth) {
        std::memcpy(out, row, static_cast<std::size_t>(m_dstWidth) * m_channels);
    } else {
        m_kernels->reduceColumns(m_columnSteps.data(), m_columnSteps.size(), m_channels, row,
                                 static_cast<std::size_t>(m_srcWidth) * m_channels, out);
    }
}

void AreaAverageReducer::CombineRows(const Span& span)
{
    const std::size_t rowBytes = static_cast<std::size_t>(m_dstWidth) * m_channels;
    m_kernels->combineRows(m_reducedRows.get(), rowBytes, rowBytes, m_inputCount, span.firstWeight, span.lastWeight,
                           WeightSum(span), m_accumulator.get(), m_outputRow.get());
}

// The caller may announce the following row as next. Its pixels must be complete by then and stay
// unchanged, because the next call recognises it by its pointer alone and does not read it again.
// If another row comes instead, that one is reduced into the same slot, over the announced one.
int AreaAverageReducer::FeedRow(const std::uint8_t* row, const std::uint8_t* next)
{
    const std::uint8_t* announced = m_reducedAhead;
    m_reducedAhead = nullptr;
    if (m_channels == 0 || row == nullptr || m_inputCount >= kMaxHeldRows || m_rowsConsumed >= m_srcHeight ||
        m_outputIndex >= m_dstHeight) {
        return -1;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(m_dstWidth) * m_channels;
    std::uint8_t* slot = m_reducedRows.get() + m_inputCount * rowBytes;
    if (row == announced) {
        // Reduced by the previous call, into this slot.
    } else if (next != nullptr && m_srcWidth != m_dstWidth && m_rowsConsumed + 1 < m_srcHeight) {
        m_kernels->reduceColumnPair(m_columnSteps.data(), m_columnSteps.size(), m_channels, row, next,
                                    static_cast<std::size_t>(m_srcWidth) * m_channels, slot, slot + rowBytes);
        m_reducedAhead = next;
    } else {
        ReduceColumns(row, slot);
    }
    const std::size_t ahead = m_reducedAhead != nullptr ? 1 : 0;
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
        // With equal heights a span is a single row, so the row in slot 0 is already the output.
        std::memcpy(m_outputRow.get(), m_reducedRows.get(), rowBytes);
    }
    // A row reduced ahead moves down with the held ones.
    if (vertical && span.lastWeight != 256) {
        // The last row is shared with the next output row.
        std::memmove(m_reducedRows.get(), m_reducedRows.get() + (m_inputCount - 1) * rowBytes, rowBytes * (1 + ahead));
        // The shared row is now the first of the next span. In the 5 to 2 case, row 2 counts 128
        // in both outputs, and row 3 goes into slot 1.
        m_inputCount = 1;
    } else {
        // The row reduced ahead lies just behind the held ones; it moves to slot 0, where the next
        // call expects it.
        if (ahead != 0) {
            std::memcpy(m_reducedRows.get(), m_reducedRows.get() + m_inputCount * rowBytes, rowBytes);
        }
        m_inputCount = 0;
    }
    ++m_outputIndex;
    return static_cast<int>(rowBytes);
}

}  // namespace quilvane
