/*
 * Builds the kernel tables and decides which one the process uses. Each wider table starts as a
 * copy of the narrower one and replaces some entries, and each accessor returns null unless the
 * narrower level is present as well. ActiveRasterKernels returns the table forced by a test if
 * there is one, and otherwise the choice that ChosenKernels makes once from the accessors and the
 * environment switch.
 */
#include "RenderFilter/raster/RasterKernels.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/RefineKernels.h"
#include "RenderFilter/raster/RowKernels.h"
#include "RenderFilter/raster/simd/Sse2Kernels.h"
#include "qv/sysinfo.h"

namespace quilvane {

namespace {

// The entries are positional and must follow the field order of RasterKernels.
constexpr RasterKernels kScalar{"scalar",
                                &BlendRowsScalar,
                                &DoubleRowScalar,
                                &BlendQuarterRowsScalar,
                                &SharpenRowScalar,
                                &refine::AccumulateQuadScalar,
                                &refine::CandidateMasksScalar,
                                &refine::NonZeroMasksScalar,
                                &ReduceColumnsScalar,
                                &ReduceColumnPairScalar,
                                &CombineRowsScalar};

#if QV_RASTER_SSE2
constexpr RasterKernels kSse2{"sse2",
                              &BlendRowsSse2,
                              &DoubleRowSse2,
                              &BlendQuarterRowsSse2,
                              &SharpenRowSse2,
                              &AccumulateQuadSse2,
                              &CandidateMasksSse2,
                              &NonZeroMasksSse2,
                              &ReduceColumnsSse2,
                              &ReduceColumnPairSse2,
                              &CombineRowsSse2};
#endif

#if QV_RASTER_SSSE3
// The SSE2 table with the kernels that gain from SSSE3's byte shuffle.
constexpr RasterKernels kSsse3 = [] {
    // Entries not replaced below stay SSE2, blendRows for example, so this table needs both
    // features at run time.
    RasterKernels kernels = kSse2;
    kernels.name = "ssse3";
    kernels.reduceColumns = &ReduceColumnsSsse3;
    kernels.reduceColumnPair = &ReduceColumnPairSsse3;
    return kernels;
}();
#endif

#if QV_RASTER_AVX2
// The SSSE3 table with the kernels that gain from 32-byte registers.
constexpr RasterKernels kAvx2 = [] {
    // reduceColumns is not replaced here and so remains the SSSE3 body.
    RasterKernels kernels = kSsse3;
    kernels.name = "avx2";
    kernels.reduceColumnPair = &ReduceColumnPairAvx2;
    kernels.combineRows = &CombineRowsAvx2;
    return kernels;
}();
#endif

std::string SimdSwitch()
{
#if defined(_MSC_VER)
    char* value = nullptr;
    std::size_t length = 0;
    // An unset variable succeeds with a null value, hence both tests. On success the copy belongs
    // to this function, which frees it once the text is in a string.
    if (_dupenv_s(&value, &length, "QUILVANE_SIMD") != 0 || value == nullptr) {
        return {};
    }
    std::string text(value);
    std::free(value);
    return text;
#else
    const char* value = std::getenv("QUILVANE_SIMD");
    // The null test is needed because a std::string must not be built from a null pointer; unset
    // becomes an empty string.
    return value != nullptr ? std::string(value) : std::string();
#endif
}

// Read once: the features cannot change while the process runs, and the switch is meant to
// be set before it starts.
const RasterKernels& ChosenKernels() noexcept
{
    static const RasterKernels& chosen = []() -> const RasterKernels& {
        const std::string simd = SimdSwitch();
        const RasterKernels* sse2 = Sse2RasterKernels();
        const RasterKernels* ssse3 = Ssse3RasterKernels();
        const RasterKernels* avx2 = Avx2RasterKernels();
        // The tests climb from narrow to wide, so the switch can only lower the level. With
        // "ssse3" on a processor that has just SSE2, the second test already returns the SSE2
        // table. Empty or unrecognised text matches no name and gets the widest table present.
        if (sse2 == nullptr || simd == "scalar") {
            return kScalar;
        }
        if (ssse3 == nullptr || simd == "sse2") {
            return *sse2;
        }
        return avx2 == nullptr || simd == "ssse3" ? *ssse3 : *avx2;
    }();
    return chosen;
}

// Null means no table is forced.
std::atomic<const RasterKernels*> g_testKernels{nullptr};

}  // namespace

const RasterKernels& ScalarRasterKernels() noexcept { return kScalar; }

const RasterKernels* Sse2RasterKernels() noexcept
{
#if QV_RASTER_SSE2
    static const bool present = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
    return present ? &kSse2 : nullptr;
#else
    return nullptr;
#endif
}

const RasterKernels* Ssse3RasterKernels() noexcept
{
#if QV_RASTER_SSSE3
    // Asking for SSE2 first keeps the chain intact: a non-null result here implies that the SSE2
    // table exists too.
    static const bool present =
        Sse2RasterKernels() != nullptr && IsProcessorFeaturePresent(PF_SSSE3_INSTRUCTIONS_AVAILABLE) != 0;
    return present ? &kSsse3 : nullptr;
#else
    return nullptr;
#endif
}

const RasterKernels* Avx2RasterKernels() noexcept
{
#if QV_RASTER_AVX2
    static const bool present =
        Ssse3RasterKernels() != nullptr && IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0;
    return present ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const RasterKernels& ActiveRasterKernels() noexcept
{
    const RasterKernels* forced = g_testKernels.load(std::memory_order_relaxed);
    // While a table is forced, ChosenKernels is not called, so the switch is not read on that
    // path.
    return forced != nullptr ? *forced : ChosenKernels();
}

void UseRasterKernelsForTesting(const RasterKernels* kernels) noexcept
{
    // Only the pointer is kept, so the table must outlive its use. A caller that has already
    // fetched a table keeps the old one.
    g_testKernels.store(kernels, std::memory_order_relaxed);
}

}  // namespace quilvane
