// FIXME: only --version and usage until the subcommands land.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "utility/Version.h"

int main(int argc, char** argv)
{
    CLI::App app{"quilvane: resolution conversion of XPS print jobs", "quilvane"};
    app.set_version_flag("--version", std::string("quilvane ") + quilvane::VersionText());
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    std::fputs(app.help().c_str(), stdout);
    return 0;
}
