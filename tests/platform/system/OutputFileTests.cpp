// Output files: what appears under a target's name, and when.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "qv/outputfile.h"

namespace {

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;
namespace fs = std::filesystem;

std::unique_ptr<qv::OutputFile> OpenWith(const fs::path& path, const std::string& content)
{
    std::string problem;
    std::unique_ptr<qv::OutputFile> output = qv::OutputFile::Open(path.string(), &problem);
    EXPECT_NE(output, nullptr) << problem;
    if (output != nullptr) {
        // In two pieces: each write goes on where the last one ended.
        const std::size_t half = content.size() / 2;
        EXPECT_TRUE(output->Write(content.data(), half, &problem)) << problem;
        EXPECT_TRUE(output->Write(content.data() + half, content.size() - half, &problem)) << problem;
    }
    return output;
}

std::size_t Entries(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Nothing shows under the target's name, nor beside it, before the commit.
TEST(OutputFile, AppearsWholeAtTheCommitOnly)
{
    TempDir folder;
    WriteFile(folder / "out.xps", "old");
    auto output = OpenWith(folder / "out.xps", "new content");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->GetKind(), qv::OutputFile::Kind::Replace);
    EXPECT_EQ(ReadFile(folder / "out.xps"), "old");
    EXPECT_EQ(Entries(folder.path()), 1u) << "the scratch file has no name";
    std::string problem;
    ASSERT_TRUE(output->Commit(&problem)) << problem;
    EXPECT_EQ(ReadFile(folder / "out.xps"), "new content");
    EXPECT_EQ(Entries(folder.path()), 1u);
}

// When the second output cannot be linked into its folder, the first keeps its old content.
TEST(OutputFile, OutputsCommittedTogetherOrNotAtAll)
{
    TempDir folder;
    fs::create_directory(folder / "gone");
    WriteFile(folder / "package.xps", "old package");
    auto package = OpenWith(folder / "package.xps", "new package");
    auto report = OpenWith(folder / "gone" / "report.json", "{}");
    ASSERT_NE(package, nullptr);
    ASSERT_NE(report, nullptr);
    fs::remove(folder / "gone");
    std::string problem;
    EXPECT_FALSE(qv::CommitOutputs({package.get(), report.get()}, &problem));
    EXPECT_NE(problem.find("report.json"), std::string::npos) << problem;
    EXPECT_EQ(ReadFile(folder / "package.xps"), "old package");
    EXPECT_EQ(Entries(folder.path()), 1u) << "no temporary is left";
}

// A name and a second name of the same file have one identity; a missing name has its own.
TEST(OutputFile, IdentityFollowsLinks)
{
    TempDir folder;
    WriteFile(folder / "a", "a");
    fs::create_symlink("a", folder / "soft");
    fs::create_hard_link(folder / "a", folder / "hard");
    qv::FileIdentity a;
    qv::FileIdentity soft;
    qv::FileIdentity hard;
    qv::FileIdentity missing;
    qv::FileIdentity missingToo;
    std::string problem;
    ASSERT_TRUE(qv::IdentifyFile((folder / "a").string(), &a, &problem)) << problem;
    ASSERT_TRUE(qv::IdentifyOutput((folder / "soft").string(), &soft, &problem)) << problem;
    ASSERT_TRUE(qv::IdentifyOutput((folder / "hard").string(), &hard, &problem)) << problem;
    ASSERT_TRUE(qv::IdentifyOutput((folder / "b").string(), &missing, &problem)) << problem;
    ASSERT_TRUE(qv::IdentifyOutput((folder.path() / "." / "b").string(), &missingToo, &problem)) << problem;
    EXPECT_EQ(a, soft);
    EXPECT_EQ(a, hard);
    EXPECT_FALSE(a == missing);
    EXPECT_EQ(missing, missingToo);
}

}  // namespace
