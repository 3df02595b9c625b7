// Writes the image decoder's seed corpus with the platform's own encoders: small colour and
// grey images in every container, so each decoder starts from files it can read; and JPEG XR
// with alpha as we write it and as jxrlib writes it, interleaved and as a separate plane.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FixtureWriters.h"
#include "WicTestSupport.h"
#include "qv/combase.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    struct Container {
        const char* name;
        const GUID* guid;
    };
    const Container containers[] = {{"png", &GUID_ContainerFormatPng},
                                    {"jpeg", &GUID_ContainerFormatJpeg},
                                    {"tiff", &GUID_ContainerFormatTiff},
                                    {"wdp", &GUID_ContainerFormatWmp}};
    struct Format {
        const char* name;
        const GUID* guid;
    };
    const Format formats[] = {{"bgr", &GUID_WICPixelFormat24bppBGR}, {"grey", &GUID_WICPixelFormat8bppGray}};
    int written = 0;
    const auto save = [&](const std::string& name, const wictest::Bytes& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++written;
    };
    for (const Container& container : containers) {
        for (const Format& format : formats) {
            for (UINT side : {3u, 24u}) {
                const wictest::Bytes bytes =
                    wictest::Encode(*container.guid, wictest::Pattern(side, side * 2 / 3 + 1, *format.guid));
                if (bytes.empty()) {
                    continue;
                }
                save(std::string(container.name) + "_" + format.name + "_" + std::to_string(side), bytes);
            }
        }
    }
    const wictest::Image rgba = wictest::Pattern(24, 17, GUID_WICPixelFormat32bppRGBA);
    save("wdp_rgba", wictest::Encode(GUID_ContainerFormatWmp, rgba));
    for (const bool planar : {false, true}) {
        wictest::JxrFixture fixture;
        fixture.width = rgba.width;
        fixture.height = rgba.height;
        fixture.planarAlpha = planar;
        fixture.pixels = rgba.pixels;
        save(planar ? "wdp_rgba_jxrlib_planar" : "wdp_rgba_jxrlib_interleaved", wictest::WriteJxr(fixture));
    }
    CoUninitialize();
    std::printf("%d image seeds\n", written);
    return written > 0 ? 0 : 1;
}
