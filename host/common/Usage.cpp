/*
 * Turns a failed command-line parse into one line on the error stream, a hint at --help and an
 * exit status. ReportParseError finds the innermost parsed command, takes the unexpected words out
 * of the text of CLI11's message, and asks NearestOption for a suggestion, which compares prefixes
 * and edit distances. Errors without such a list fall back to CLI11's own message, reshaped to fit
 * the line. The helpers share no state and pass everything through arguments and results.
 */
#include "common/Usage.h"

#include <algorithm>
#include <cctype>

#include "common/HostText.h"

namespace quilvane::host {

namespace {

// Edits (insert, delete, replace, swap of neighbours) between two texts.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
    // Row 0 and column 0 stand for an empty text, so comparing with "" gives the other text's
    // length.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap counts as one edit instead of two replacements: "--qiuet" is 1 away from
            // "--quiet". The tests on i and j keep d[i - 2][j - 2] inside the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The command whose options the arguments were meant for: the innermost one parsed.
CLI::App* InnermostCommand(CLI::App& app)
{
    CLI::App* command = &app;
    for (;;) {
        // Without arguments this returns the subcommands that were parsed, so `image reduce` leads
        // from the application to image and then to reduce.
        const auto parsed = command->get_subcommands();
        if (parsed.empty()) {
            return command;
        }
        command = parsed.front();
    }
}

std::string CommandLine(const CLI::App* command)
{
    std::string name;
    // The walk goes upwards, so each parent's name goes in front: "reduce", then "image reduce".
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
        name = at->get_name() + (name.empty() ? "" : " " + name);
    }
    return name;
}

// The arguments a "not expected" error lists.
std::vector<std::string> ListedArguments(const std::string& message)
{
    std::vector<std::string> listed;
    const auto colon = message.find(": ");
    // No list is not an error here: the empty result makes the caller use the message itself.
    if (colon == std::string::npos) {
        return listed;
    }
    std::string rest = message.substr(colon + 2);
    std::size_t start = 0;
    while (start < rest.size()) {
        const auto space = rest.find(' ', start);
        const std::string word = rest.substr(start, space == std::string::npos ? std::string::npos : space - start);
        // Two spaces in a row give an empty word, which is dropped.
        if (!word.empty()) {
            listed.push_back(word);
        }
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    return listed;
}

// CLI11 words its messages with a capital and sometimes a full stop; ours read as one line.
std::string AsOneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    // The second letter must be lower case, so "Could not" becomes "could not" but "OUT is
    // required" keeps its capitals.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace

std::string NearestOption(const CLI::App& command, const std::string& unknown)
{
    // "--ouput=x" is looked up as "--ouput"; without '=' the whole text is the name.
    const std::string name = unknown.substr(0, unknown.find('='));
    std::string best;
    // The dashes count towards the length: up to four characters allow one edit, longer names two.
    std::size_t bestDistance = name.size() <= 4 ? 1 : 2;
    bool prefixSeen = false;
    std::string prefixOf;
    for (const CLI::App* at = &command; at != nullptr; at = at->get_parent()) {
        for (const CLI::Option* option : at->get_options()) {
            std::vector<std::string> names;
            for (const std::string& l : option->get_lnames())
                names.push_back("--" + l);
            for (const std::string& s : option->get_snames())
                names.push_back("-" + s);
            for (const std::string& known : names) {
                // This finds what the distance cannot: "--rep" is 3 edits from "--report", over
                // the limit of 2. Names of one or two characters, such as "--", would begin too
                // many options to be a hint.
                if (known.size() > name.size() && known.compare(0, name.size(), name) == 0 && name.size() > 2) {
                    prefixOf = prefixSeen ? std::string() : known;  // only a unique prefix says which
                    prefixSeen = true;
                }
                const std::size_t distance = EditDistance(name, known);
                // The first candidate may sit right at the limit; later ones must be strictly
                // nearer, so the first found wins a tie.
                if (distance <= bestDistance && (best.empty() || distance < bestDistance)) {
                    best = known;
                    bestDistance = distance;
                }
            }
        }
        // A parent's options are suggested only where the command would also accept them.
        if (!at->get_fallthrough()) {
            break;
        }
    }
    return prefixOf.empty() ? best : prefixOf;
}

int ReportParseError(CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& arguments,
                     std::ostream& out, std::ostream& err)
{
    (void)arguments;
    CLI::App* command = InnermostCommand(app);
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        // --help, --help-all and --version.
        return app.exit(error, out, err) == 0 ? kExitSuccess : kExitUsage;
    }
    std::string line;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 lists the arguments last first.
        std::vector<std::string> listed = ListedArguments(error.what());
        std::reverse(listed.begin(), listed.end());
        // A lone "-" is a file name, not an option, hence the length test.
        auto option = std::find_if(listed.begin(), listed.end(),
                                   [](const std::string& word) { return word.size() > 1 && word[0] == '-'; });
        // An option goes before plain words: in "--ouput x" both are unexpected, but x is only
        // left over because of the option.
        if (option != listed.end()) {
            const std::string nearest = NearestOption(*command, *option);
            line = "unknown option '" + option->substr(0, option->find('=')) + "'" +
                   (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)");
        } else if (!listed.empty()) {
            line = "unexpected argument '" + listed.front() + "'";
        }
    }
    // Still empty for every other kind of error, and for an unexpected-argument error whose list
    // could not be read.
    if (line.empty()) {
        line = AsOneLine(error.what());
    }
    err << "quilvane: " << line << "\n"
        << "Try '" << CommandLine(command) << " --help' for more information.\n";
    return kExitUsage;
}

}  // namespace quilvane::host
