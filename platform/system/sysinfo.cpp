#include "qv/sysinfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// One cpuid query on the first call. The compiler's own feature test would link its feature
// detector into this library, which runs at every load of it, including a run that asks
// nothing (cpuid traps to the hypervisor on virtual machines, tens of microseconds a call).
extern "C" BOOL IsProcessorFeaturePresent(DWORD feature)
{
#if defined(__x86_64__) || defined(__i386__)
    struct Features {
        bool sse2 = false;
        bool ssse3 = false;
        bool avx2 = false;
    };
    static const Features features = [] {
        Features found;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
            found.sse2 = (edx & bit_SSE2) != 0;
            found.ssse3 = (ecx & bit_SSSE3) != 0;
            // AVX2 needs the system to save the 32-byte registers too: XSAVE enabled, and the
            // SSE and AVX state (bits 1 and 2 of XCR0) in what it saves.
            const bool saved = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
            if (saved) {
                unsigned low = 0, high = 0;
                __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
                const bool state = (low & 0x6) == 0x6;
                if (state && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
                    found.avx2 = (ebx & bit_AVX2) != 0;
                }
            }
        }
        return found;
    }();
    if (feature == PF_XMMI64_INSTRUCTIONS_AVAILABLE) {
        return features.sse2 ? TRUE : FALSE;
    }
    if (feature == PF_SSSE3_INSTRUCTIONS_AVAILABLE) {
        return features.ssse3 ? TRUE : FALSE;
    }
    if (feature == PF_AVX2_INSTRUCTIONS_AVAILABLE) {
        return features.avx2 ? TRUE : FALSE;
    }
#else
    (void)feature;
#endif
    return FALSE;
}
