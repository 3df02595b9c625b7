// Command lines as users type them, and exactly what the tool answers: the lines on standard
// error and the exit status.
#include <gtest/gtest.h>

#include <zip.h>

#include <regex>

#include "JobFiles.h"
#include "TestSupport.h"

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

// One command line and the exact answer expected from it. The name becomes the suffix of the
// generated test, so it must be unique in the table and hold only letters, digits and underscores.
struct MessageCase {
    const char* name;
    // Words IN, OUT, DIR and BIG stand for the example job, an output in the test's folder, the
    // folder itself and a file larger than any ticket.
    std::vector<std::string> arguments;
    // 0 for a finished job, 1 for a command that was understood but could not be carried out, 2
    // for a command line that is wrong in itself. In this table the cases with 2 also end with the
    // "Try ... --help" line, and those with 1 have a single line.
    int exitCode;
    const char* err;  // exactly, with DIR for the folder; "" for nothing
};

class CommandLines : public testing::TestWithParam<MessageCase> {};

// Replaces each occurrence of a word, working on its own copy of the text, so the case table stays
// untouched. The word must not be empty: an empty one is found at every position and the loop
// would not end.
std::string Replace(std::string text, const std::string& word, const std::string& by)
{
    // The search goes on behind the inserted text, not at its start. With "DIR" replaced by
    // "/tmp/DIR1", a search from the same position would find the word again inside the new path
    // and never finish.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
        text.replace(at, word.size(), by);
    }
    return text;
}

// Fills in the words of one case, runs the tool and compares its standard error as a whole. A
// changed space, quote or line end in a message therefore fails the case, and the table must
// change together with the message.
TEST_P(CommandLines, SayExactlyWhatWentWrong)
{
    const MessageCase& c = GetParam();
    TempDir folder;
    const std::string dir = folder.path().string();
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
        // Words are replaced wherever they stand in an argument and with regard to case:
        // "DIR/r.json" becomes a path in the folder, while "--max-output-bytes" keeps its
        // lower-case "out". A new case must not use these capitals for anything else.
        std::string value = Replace(Replace(argument, "OUT", dir + "/out.xps"), "DIR", dir);
        value = Replace(Replace(value, "BIG", dir + "/big.xml"), "IN", ExampleJob().string());
        arguments.push_back(value);
    }
    // Sparse: larger than the limit of a ticket without filling the disk.
    WriteFile(folder / "big.xml", "");
    // 16 << 20 is 16777216, the 16M of the expected message, and one byte more puts the file just
    // past it. resize_file works only on a file that exists, which is why an empty one is written
    // first.
    fs::resize_file(folder / "big.xml", (std::uintmax_t{16} << 20) + 1);
    const RunResult result = RunHost(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Only DIR is filled in on the expected side, so a message that names the large ticket is
    // written with DIR/big.xml and not with BIG. The same folder string goes into arguments and
    // expectation, since the tool repeats paths as they were given.
    EXPECT_EQ(result.err, Replace(c.err, "DIR", dir));
    if (c.exitCode != 0) {
        EXPECT_FALSE(fs::exists(folder / "out.xps")) << "nothing is written";
    }
}

// The suggestions come in three kinds: '--sett' is close to '--set', '--rep' is the beginning of
// '--report', and '--colour' is near nothing and gets no suggestion. A size suffix counts in steps
// of 1024, so 10K is reported as 10 * 1024 = 10240 bytes. The function at the end turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Convert, CommandLines,
    testing::Values(
        MessageCase{
            "OptionsInAnyOrder", {"convert", "--set", "JobResConversion=ON", "IN", "-o", "OUT", "--quiet"}, 0, ""},
        MessageCase{"UnknownOptionGetsTheNearest",
                    {"convert", "--sett", "JobResConversion=ON", "IN", "-o", "OUT"},
                    2,
                    "quilvane: unknown option '--sett' (did you mean '--set'?)\n"
                    "Try 'quilvane convert --help' for more information.\n"},
        MessageCase{"UnknownOptionThatStartsAKnownOne",
                    {"convert", "IN", "-o", "OUT", "--rep", "DIR/r.json"},
                    2,
                    "quilvane: unknown option '--rep' (did you mean '--report'?)\n"
                    "Try 'quilvane convert --help' for more information.\n"},
        MessageCase{"UnknownOptionFarFromAny",
                    {"convert", "IN", "-o", "OUT", "--colour"},
                    2,
                    "quilvane: unknown option '--colour'\nTry 'quilvane convert --help' for more information.\n"},
        MessageCase{"ExtraArgument",
                    {"convert", "IN", "DIR/second.xps", "-o", "OUT"},
                    2,
                    "quilvane: unexpected argument 'DIR/second.xps'\n"
                    "Try 'quilvane convert --help' for more information.\n"},
        MessageCase{"NoOutput",
                    {"convert", "IN"},
                    2,
                    "quilvane: --output is required\nTry 'quilvane convert --help' for more information.\n"},
        MessageCase{"QuietAndVerbose",
                    {"convert", "IN", "-o", "OUT", "--quiet", "--verbose"},
                    2,
                    "quilvane: --quiet and --verbose exclude each other\n"
                    "Try 'quilvane convert --help' for more information.\n"},
        MessageCase{"MissingInput",
                    {"convert", "DIR/absent.xps", "-o", "OUT"},
                    1,
                    "quilvane: cannot open DIR/absent.xps: No such file or directory\n"},
        MessageCase{"FolderAsInput", {"convert", "DIR", "-o", "OUT"}, 1, "quilvane: cannot open DIR: Is a directory\n"},
        MessageCase{"TicketPastItsLimit",
                    {"convert", "IN", "-o", "OUT", "--ticket", "BIG"},
                    1,
                    "quilvane: DIR/big.xml: larger than the limit of 16M for --ticket\n"},
        MessageCase{"OutputLimitWithSuffix",
                    {"convert", "IN", "-o", "OUT", "--max-output-bytes", "10K", "--quiet"},
                    1,
                    "quilvane: the job failed: the job's output is past the limit of 10240 bytes (--max-output-bytes) "
                    "(part /Documents/1/Pages/1.fpage)\n"},
        MessageCase{"SizeWithoutNumber",
                    {"convert", "IN", "-o", "OUT", "--max-output-bytes", "lots"},
                    2,
                    "quilvane: --max-output-bytes: wants a number of bytes with an optional K, M or G, not 'lots'\n"
                    "Try 'quilvane convert --help' for more information.\n"},
        MessageCase{"PackageAndReportBothOnStandardOutput",
                    {"convert", "IN", "-o", "-", "--report", "-"},
                    1,
                    "quilvane: --report -: the same file as -o; nothing written\n"},
        MessageCase{"MissingReportFolder",
                    {"convert", "IN", "-o", "OUT", "--report", "DIR/absent/r.json"},
                    1,
                    "quilvane: --report: cannot write to the folder DIR/absent: No such file or directory\n"},
        MessageCase{"InspectNamesItsInput",
                    {"inspect", "DIR/absent.xps"},
                    1,
                    "quilvane: cannot open DIR/absent.xps: No such file or directory\n"},
        MessageCase{"ImageToolNamesItsInput",
                    {"image", "reduce", "DIR/absent.png", "DIR/out.jpg", "--target-dpi", "300"},
                    1,
                    "quilvane: image reduce: cannot open DIR/absent.png: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without arguments the usage text counts as an error: it goes to standard error with status 2,
// and standard output stays empty so that a following command in a pipe does not take it for a
// package.
TEST(CommandLine, NoArgumentsPrintsTheUsageOnStandardError)
{
    const RunResult result = RunHost({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: quilvane"), std::string::npos) << result.err;
}

// Off a terminal, convert ends with one summary line; --verbose puts one line a page before it.
TEST(CommandLine, SummaryLineAndVerbosePages)
{
    TempDir folder;
    // The line break inside the raw string belongs to the pattern, because the summary ends with
    // one and regex_match must cover the whole text. The page count, image counts and input size
    // are those of the bundled job and must follow it if it changes; output size and time are left
    // open.
    const std::regex summary(
        R"(quilvane: 3 pages, 1 of 3 images converted, 110973 bytes in, [0-9]+ bytes out, [0-9]+\.[0-9]{2} s
)");
    const std::string job = ExampleJob().string();
    const std::string out = (folder / "out.xps").string();
    RunResult result = RunHost({"convert", job, "-o", out, "--set", "JobResConversion=ON"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::regex_match(result.err, summary)) << result.err;

    result = RunHost({"convert", job, "-o", out, "--set", "JobResConversion=ON", "--verbose"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The page lines add up to the summary: 1 + 2 + 0 images make the 3, and 1 + 0 + 0 converted
    // make the 1. A page is listed as converted even when none of its images were.
    const std::string pages = "quilvane: page 1 /Documents/1/Pages/1.fpage: converted, 1 of 1 images converted\n"
                              "quilvane: page 2 /Documents/1/Pages/2.fpage: converted, 0 of 2 images converted\n"
                              "quilvane: page 3 /Documents/1/Pages/3.fpage: converted, 0 of 0 images converted\n";
    // rfind with position 0 looks only at the beginning, so it tests for a prefix. It has to be an
    // ASSERT: the substr below throws when the text is shorter than the page lines.
    ASSERT_EQ(result.err.rfind(pages, 0), 0u) << result.err;
    EXPECT_TRUE(std::regex_match(result.err.substr(pages.size()), summary)) << result.err;

    // With --quiet even the summary line is gone.
    result = RunHost({"convert", job, "-o", out, "--quiet"});
    EXPECT_EQ(result.err, "");
}

// The tool sits in a pipe: the package from standard input, the converted one to standard
// output, read back as a zip; the report may take standard output when the package does not.
TEST(CommandLine, PipelineRoundTrip)
{
    TempDir folder;
    const std::string host = QV_HOST_PATH;
    const std::string job = ExampleJob().string();
    const fs::path piped = folder / "piped.xps";
    // A shell is needed for the pipe itself. The first dash is the input and the one after -o the
    // output; the single quotes keep a path with spaces in one piece.
    RunResult result = qvtest::Run(
        "/bin/sh", {"-c", "cat '" + job + "' | '" + host +
                              "' convert - -o - --set JobResConversion=ON --quiet | cat > '" + piped.string() + "'"});
    // The status of a pipeline is that of its last command, here the final cat. Whether the host
    // did its part shows in the empty standard error and in the entries of the piped file.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> entries = ZipEntries(piped);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "FixedDocumentSequence.fdseq"), entries.end());
    // A name without a slash lies at the package root, where the converted image is put, so JPEGs
    // in folders do not count. Exactly one fits the single image converted in this job.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& name) {
                                return name.ends_with(".jpg") && name.find('/') == std::string::npos;
                            }),
              1)
        << "the reduced photo";

    // Here the package goes to a file, which leaves standard output free for the report. The host
    // is the shell's only command, so its own status is the one checked. The searched texts
    // include the space after the colon and so depend on the report's layout.
    result = qvtest::Run("/bin/sh", {"-c", "'" + host + "' convert - -o '" + (folder / "out.xps").string() +
                                               "' --report - --quiet < '" + job + "'"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\"status\": \"ok\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"input\": \"-\""), std::string::npos) << result.out;
}

// A named FIFO (a shell's process substitution gives one) is read once, like standard input:
// the package comes out as from the file itself, and the report names the FIFO.
TEST(CommandLine, NamedFifoInputConvertsLikeTheFile)
{
    TempDir folder;
    const std::string host = QV_HOST_PATH;
    const std::string job = ExampleJob().string();
    const fs::path fifo = folder / "in.fifo";
    const fs::path direct = folder / "direct.xps";
    const fs::path viaFifo = folder / "fifo.xps";
    RunResult result = RunHost({"convert", job, "-o", direct.string(), "--set", "JobResConversion=ON", "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Opening a FIFO for writing waits until someone opens it for reading, so cat must run in the
    // background; in the foreground the shell would never get to the host. The braces limit the &
    // to cat, and if mkfifo fails neither command starts.
    result = qvtest::Run("/bin/sh", {"-c", "mkfifo '" + fifo.string() + "' && { cat '" + job + "' > '" + fifo.string() +
                                               "' & } && '" + host + "' convert '" + fifo.string() + "' -o '" +
                                               viaFifo.string() + "' --set JobResConversion=ON --report - --quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\"input\": \"" + fifo.string() + "\""), std::string::npos) << result.out;
    // New parts get fresh names, so the packages are compared by their entries.
    EXPECT_EQ(ZipEntries(viaFifo).size(), ZipEntries(direct).size());
}

}  // namespace
