// XPS package opening and a full pass through the provider and the consumer: every part
// pulled and sent on, and the output package written.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "PipelineFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    // One folder for the process, removed when it ends.
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("qv-package-fuzz-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    const std::filesystem::path input = folder.path / "in.xps";
    const std::filesystem::path output = folder.path / "out.xps";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qvtest::PassThrough(input, output);
    std::filesystem::remove(output);
    return 0;
}
