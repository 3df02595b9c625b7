// The result of converting one image, and the job-wide cache of results by image part,
// linear transform and converter configuration.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "RenderFilter/imaging/ConversionRules.h"
#include "qv/comptr.h"
#include "qv/xpsparts.h"

namespace quilvane {

struct ImageConversionResult {
    // Name of the new image part.
    std::wstring newUri;
    // New pixel count over old along each image axis, over every converter that acted.
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    ComPtr<IPartBase> part;
    // The source and the new image, for the filter's account of a later hit.
    GUID sourceContainer = GUID_NULL;
    ImageFacts source;
    std::uint64_t sourceBytes = 0;
    std::uint32_t newWidth = 0;
    std::uint32_t newHeight = 0;
    std::uint64_t newBytes = 0;
    // The reduction made nothing smaller and the job keeps smaller images: the brush keeps its
    // source, and later visits need not convert again to learn that. No part, no new name.
    bool keptSource = false;
};

// The translation is no part of the key: moving an image does not change its pixels.
struct ImageCacheKey {
    std::wstring partUri;
    float m11 = 0.0f;
    float m12 = 0.0f;
    float m21 = 0.0f;
    float m22 = 0.0f;
    std::wstring converterTag;

    // Floats compare by value, so 0.0 equals -0.0.
    friend bool operator==(const ImageCacheKey& a, const ImageCacheKey& b) noexcept
    {
        return a.partUri == b.partUri && a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 &&
               a.converterTag == b.converterTag;
    }
};

struct ImageCacheKeyHash {
    std::size_t operator()(const ImageCacheKey& key) const noexcept;
};

// One per render filter, so it spans every page of the job. Entries are never replaced.
class ImageConversionCache {
public:
    const ImageConversionResult* Find(const ImageCacheKey& key) const;
    // Keeps the first result stored under a key.
    void Insert(const ImageCacheKey& key, const ImageConversionResult& result);
    std::size_t Size() const noexcept { return m_entries.size(); }

private:
    std::unordered_map<ImageCacheKey, ImageConversionResult, ImageCacheKeyHash> m_entries;
};

}  // namespace quilvane
