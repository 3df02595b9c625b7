// Keeps GDI+ started while at least one scope exists (every page handler embeds one).
#pragma once

namespace quilvane {

class GdiplusScope {
public:
    GdiplusScope() noexcept;
    GdiplusScope(const GdiplusScope&) = delete;
    GdiplusScope& operator=(const GdiplusScope&) = delete;
    ~GdiplusScope();
};

}  // namespace quilvane
