// Area-averaging reduction of 8-bit grey or 24-bit colour rows, fed one source row at a
// time so that an image of any height streams through a few rows of memory.
#pragma once

#include <cstdint>
#include <vector>

#include "RenderFilter/raster/ColumnReduce.h"
#include "RenderFilter/raster/RasterKernels.h"
#include "RenderFilter/raster/RasterMemory.h"

namespace quilvane {

// One output pixel along one axis: the source pixels it covers, the two end pixels weighted
// by the covered share in 256ths.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t firstWeight = 256;
    std::uint32_t last = 0;
    std::uint32_t lastWeight = 256;

    bool operator==(const Span&) const = default;
};

// Spans of n source pixels onto m output pixels (n >= m >= 1); empty otherwise. Output k
// covers [k n / m, (k + 1) n / m).
std::vector<Span> BuildSpans(std::uint32_t n, std::uint32_t m);

class AreaAverageReducer {
public:
    // Most source rows one output row may need; the reduction limit of 14 keeps within it.
    static constexpr std::uint32_t kMaxHeldRows = 16;

    // False for sizes it cannot reduce (a zero side, a target above the source, a pixel
    // size other than 8 or 24 bits) or when memory is short.
    bool Initialize(std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t dstWidth, std::uint32_t dstHeight,
                    std::uint32_t bitsPerPixel);

    // Takes the next source row (srcWidth pixels). Returns the byte length of the output row
    // it finished (then OutputRow() holds it), 0 when the row was only collected, -1 on error
    // (not initialised, too many rows held, or more rows than the source has).
    //
    // next, when given, is the source row the following call will take: its columns are
    // reduced now, with row's, in one pass over the column steps, and that call then finds
    // them done. Its bytes must stay as they are until that call. A call whose row is not the
    // one announced reduces its row afresh.
    int FeedRow(const std::uint8_t* row, const std::uint8_t* next = nullptr);

    const std::uint8_t* OutputRow() const noexcept { return m_outputRow.get(); }

private:
    void ReduceColumns(const std::uint8_t* row, std::uint8_t* out) const;
    void CombineRows(const Span& span);

    std::uint32_t m_srcWidth = 0;
    std::uint32_t m_srcHeight = 0;
    std::uint32_t m_dstWidth = 0;
    std::uint32_t m_dstHeight = 0;
    std::uint32_t m_channels = 0;
    // The horizontal pass runs as each row arrives, so only reduced rows are held; a row
    // shared by two output rows is reduced once.
    // kMaxHeldRows rows of dstWidth pixels, and one more for a row reduced ahead, which sits
    // after the held ones.
    RasterBuffer<std::uint8_t> m_reducedRows;
    std::uint32_t m_inputCount = 0;
    const std::uint8_t* m_reducedAhead = nullptr;  // the source row reduced ahead, if any
    RasterBuffer<std::uint8_t> m_outputRow;
    RasterBuffer<std::uint32_t> m_accumulator;  // one output row of sums
    std::uint32_t m_outputIndex = 0;
    std::uint32_t m_rowsConsumed = 0;
    std::vector<Span> m_columnSpans;
    std::vector<ColumnStep> m_columnSteps;     // the column spans laid out for the row loop
    const RasterKernels* m_kernels = nullptr;  // fetched once per image
    std::vector<Span> m_rowSpans;
};

}  // namespace quilvane
