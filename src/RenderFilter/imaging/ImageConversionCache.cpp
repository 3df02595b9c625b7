/*
 * Hashes cache keys and keeps the first conversion result stored under each, so repeated draws of
 * one image under one linear transform share a result.
 */
#include "RenderFilter/imaging/ImageConversionCache.h"

#include <functional>

namespace quilvane {
namespace {

std::size_t Combine(std::size_t seed, std::size_t value) noexcept
{
    // The shifts make the mix depend on order, so swapping m12 and m21 normally gives another
    // hash.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Equal floats must hash alike: -0.0 is folded into 0.0 before hashing.
std::size_t HashFloat(float value) noexcept { return std::hash<float>()(value == 0.0f ? 0.0f : value); }

}  // namespace

std::size_t ImageCacheKeyHash::operator()(const ImageCacheKey& key) const noexcept
{
    std::size_t seed = std::hash<std::wstring>()(key.partUri);
    seed = Combine(seed, HashFloat(key.m11));
    seed = Combine(seed, HashFloat(key.m12));
    seed = Combine(seed, HashFloat(key.m21));
    seed = Combine(seed, HashFloat(key.m22));
    return Combine(seed, std::hash<std::wstring>()(key.converterTag));
}

// Null means a miss. The pointer survives later inserts, because an unordered_map does not move
// its elements when it rehashes.
const ImageConversionResult* ImageConversionCache::Find(const ImageCacheKey& key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void ImageConversionCache::Insert(const ImageCacheKey& key, const ImageConversionResult& result)
{
    m_entries.try_emplace(key, result);
}

}  // namespace quilvane
