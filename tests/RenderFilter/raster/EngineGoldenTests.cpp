#include <gtest/gtest.h>

#include "GoldenFixtures.h"

namespace {

using qvtest::Scene;

struct DigestCase {
    qvtest::GoldenCase scene;
    std::uint64_t digest;
};

// Digests of Process results, recorded from the plain scalar implementation before the
// engine's speed work, which must not change a byte. Every stage is covered: the edge
// scenes take the refinement in grey and colour, the block scenes the analysis' class 0
// with the filter and the textured colour path, the sparse scenes rows that no quad touches
// between refined ones. A change to the weight sets' derivation changes them on purpose.
const DigestCase kDigests[] = {
    {{Scene::Edges, 61, 47, 1, 0}, 0x01a1df9f5c2ec7f9ull},   {{Scene::Edges, 53, 41, 3, 0}, 0x88a168a51179be74ull},
    {{Scene::Edges, 53, 41, 3, 3}, 0xba842e871c1bc750ull},   {{Scene::Blocks, 200, 120, 1, 0}, 0x498510ef49d15619ull},
    {{Scene::Blocks, 200, 120, 3, 0}, 0xf1b4ebf1ef90ac15ull}, {{Scene::Blocks, 176, 96, 3, 6}, 0x0b30029ed8a449d7ull},
    {{Scene::Edges, 240, 180, 3, 0}, 0xe43a25fa96b52ff3ull}, {{Scene::Edges, 240, 180, 1, 5}, 0xa88da5e8117d931full},
    {{Scene::Sparse, 90, 70, 1, 0}, 0x572273ec1817b1a3ull},  {{Scene::Sparse, 90, 70, 3, 0}, 0x377da80a16373cfdull},
    {{Scene::Sparse, 64, 96, 3, 1}, 0xd50aa71aaf56ee87ull},
};

TEST(EngineGolden, ProcessResultsKeepTheirDigests)
{
    for (const DigestCase& c : kDigests) {
        EXPECT_EQ(qvtest::ProcessDigest(c.scene), c.digest)
            << "scene " << static_cast<int>(c.scene.scene) << " " << c.scene.w << "x" << c.scene.h << "x" << c.scene.chan
            << " orientation " << c.scene.orientation;
    }
}

}  // namespace
