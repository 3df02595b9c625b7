/*
 * Copies a print part into a seekable memory stream and makes GUID-form names for image parts. A
 * caller gets the whole part or null, since a failed seek, read or write drops the partial copy.
 */
#include "RenderFilter/imaging/ImageStreams.h"

#include <cstdio>
#include <random>

#include "qv/combase.h"
#include "qv/memory.h"

namespace quilvane {

ComPtr<IStream> ReadImageToMemory(IPrintReadStream* source)
{
    ComPtr<IStream> memory;
    if (source == nullptr || FAILED(source->Seek(0, STREAM_SEEK_SET, nullptr)) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, memory.put())) || !memory) {
        return nullptr;
    }
    BYTE buffer[65536];
    for (;;) {
        ULONG read = 0;
        BOOL endOfFile = FALSE;
        // A count above the buffer size is refused here, before it serves as the length of the
        // write below.
        if (FAILED(source->ReadBytes(buffer, sizeof buffer, &read, &endOfFile)) || read > sizeof buffer) {
            return nullptr;
        }
        ULONG written = 0;
        if (read > 0 && (FAILED(memory->Write(buffer, read, &written)) || written != read)) {
            return nullptr;
        }
        // The end flag may arrive together with the last bytes, which are already written by now;
        // a read of zero bytes ends the loop even without the flag.
        if (endOfFile || read == 0) {
            break;
        }
    }
    LARGE_INTEGER start{};
    if (FAILED(memory->Seek(start, STREAM_SEEK_SET, nullptr))) {
        return nullptr;
    }
    return memory;
}

std::wstring NewImageGuidText()
{
    GUID guid{};
    wchar_t text[40] = {};
    if (SUCCEEDED(CoCreateGuid(&guid))) {
        std::swprintf(text, 40, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                      guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                      guid.Data4[5], guid.Data4[6], guid.Data4[7]);
        return text;
    }
    // Without a system GUID, 32 random digits are drawn, with hyphens before digits 8, 12, 16 and
    // 20: 36 characters again.
    std::mt19937_64 engine(std::random_device{}());
    std::uniform_int_distribution<int> digit(0, 15);
    std::wstring out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            out += L'-';
        }
        out += L"0123456789ABCDEF"[digit(engine)];
    }
    return out;
}

}  // namespace quilvane
