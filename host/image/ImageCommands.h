// The single-image tools: quilvane image reduce|smooth|scale|analyse|deblock on PNG, JPEG,
// TIFF and JPEG XR files, output in the input's container.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <string>
#include <vector>

#include "common/HostFiles.h"

namespace quilvane::host {

class ImageCommands {
public:
    // Adds the "image" group and its subcommands to the application.
    explicit ImageCommands(CLI::App& app);

    bool Parsed() const;
    // The files the parsed tool reads and writes, for the check that keeps them apart.
    void NamedFiles(std::vector<NamedFile>& inputs, std::vector<NamedFile>& outputs) const;
    // Exit status: 0 done, 1 failed, 2 usage error, 3 nothing to do (nothing written).
    int Run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* m_group = nullptr;
    CLI::App* m_reduce = nullptr;
    CLI::App* m_smooth = nullptr;
    CLI::App* m_scale = nullptr;
    CLI::App* m_analyse = nullptr;
    CLI::App* m_deblock = nullptr;
    std::string m_input;
    std::string m_output;
    unsigned m_targetDpi = 0;
    unsigned m_limitDpi = 0;
    std::string m_matrix;
    std::string m_size;
    std::string m_method;
    unsigned long long m_maxPixels = 0;
};

}  // namespace quilvane::host
