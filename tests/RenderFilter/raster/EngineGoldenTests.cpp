#include <gtest/gtest.h>

#include "GoldenFixtures.h"

namespace {

using qvtest::Scene;

struct DigestCase {
    qvtest::GoldenCase scene;
    std::uint64_t digest;
};

// Digests of Process results, first recorded from the plain scalar implementation before the
// engine's speed work (which must not change a byte), again when the weight sets were
// fitted. Every stage is covered: the edge scenes take the refinement in grey and colour,
// the block scenes the analysis' class 0 with the filter and the textured colour path, the
// sparse scenes rows that no quad touches between refined ones. A refit of the weight sets
// changes them on purpose.
const DigestCase kDigests[] = {
    {{Scene::Edges, 61, 47, 1, 0}, 0x418f04d9823285a3ull},    {{Scene::Edges, 53, 41, 3, 0}, 0xe9ed43133b494b09ull},
    {{Scene::Edges, 53, 41, 3, 3}, 0xc440a75e1716cca1ull},    {{Scene::Blocks, 200, 120, 1, 0}, 0xbcaa4279875d8d47ull},
    {{Scene::Blocks, 200, 120, 3, 0}, 0x539c8d8b3b7a224full}, {{Scene::Blocks, 176, 96, 3, 6}, 0x0b30029ed8a449d7ull},
    {{Scene::Edges, 240, 180, 3, 0}, 0x9a03c47ba7cd7a09ull},  {{Scene::Edges, 240, 180, 1, 5}, 0xa88da5e8117d931full},
    {{Scene::Sparse, 90, 70, 1, 0}, 0x1f3e800a1da16e86ull},   {{Scene::Sparse, 90, 70, 3, 0}, 0x4474b5d9a5d9572eull},
    {{Scene::Sparse, 64, 96, 3, 1}, 0xa68aeea4d462c754ull},
};

TEST(EngineGolden, ProcessResultsKeepTheirDigests)
{
    for (const DigestCase& c : kDigests) {
        EXPECT_EQ(qvtest::ProcessDigest(c.scene), c.digest)
            << "scene " << static_cast<int>(c.scene.scene) << " " << c.scene.w << "x" << c.scene.h << "x"
            << c.scene.chan << " orientation " << c.scene.orientation;
    }
}

}  // namespace
