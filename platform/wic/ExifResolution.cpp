// The resolution tags of an EXIF block's first directory, read with every offset checked.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "ResolutionValues.h"

#include "JpegCommon.h"

namespace qv::wic {

namespace {

// A view of a TIFF block in either byte order. It does not own the data, which must outlive it.
class TiffBytes {
public:
    TiffBytes(const unsigned char* data, size_t size, bool bigEndian) : m_data(data), m_size(size), m_big(bigEndian) {}
    bool U16(size_t at, uint32_t* value) const
    {
        // Testing at first keeps the subtraction from wrapping. With 10 bytes, offset 8 leaves 2
        // and passes, while offset 9 leaves 1 and fails.
        if (at > m_size || m_size - at < 2) {
            return false;
        }
        const unsigned char* p = m_data + at;
        *value = m_big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
        return true;
    }
    bool U32(size_t at, uint32_t* value) const
    {
        uint32_t high = 0;
        uint32_t low = 0;
        // The byte order decides which half comes first. 300 is stored as 00 00 01 2C in
        // big-endian and as 2C 01 00 00 in little-endian order; both give high 0 and low 0x012C.
        if (!U16(at, m_big ? &high : &low) || !U16(at + 2, m_big ? &low : &high)) {
            return false;
        }
        *value = high << 16 | low;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    bool m_big;
};

constexpr uint32_t kTagXResolution = 0x011A;
constexpr uint32_t kTagYResolution = 0x011B;
constexpr uint32_t kTagResolutionUnit = 0x0128;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeRational = 5;
constexpr uint32_t kUnitInch = 2;
constexpr uint32_t kUnitCentimetre = 3;

}  // namespace

bool ExifResolution(const unsigned char* tiff, size_t size, double* dpiX, double* dpiY) noexcept
{
    if (tiff == nullptr || size < 8) {
        return false;
    }
    bool big = false;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
        return false;
    }
    const TiffBytes bytes(tiff, size, big);
    uint32_t ifd = 0;
    uint32_t count = 0;
    if (!bytes.U32(4, &ifd) || !bytes.U16(ifd, &count)) {
        return false;
    }
    double resolution[2] = {0.0, 0.0};
    // TIFF takes the inch as the unit when the tag is absent.
    uint32_t unit = kUnitInch;
    for (uint32_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, count at
        // 4, value at 8. With the directory at 8, the entries start at 10, 22, 34 and so on.
        const size_t entry = static_cast<size_t>(ifd) + 2 + static_cast<size_t>(i) * 12;
        uint32_t tag = 0;
        uint32_t type = 0;
        uint32_t value = 0;
        if (!bytes.U16(entry, &tag) || !bytes.U16(entry + 2, &type) || !bytes.U32(entry + 8, &value)) {
            return false;
        }
        // A rational takes 8 bytes and does not fit the 4-byte value field, so the field holds its
        // offset from the start of the TIFF header.
        if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTypeRational) {
            uint32_t numerator = 0;
            uint32_t denominator = 0;
            if (bytes.U32(value, &numerator) && bytes.U32(static_cast<size_t>(value) + 4, &denominator) &&
                denominator != 0) {
                resolution[tag == kTagXResolution ? 0 : 1] = static_cast<double>(numerator) / denominator;
            }
        } else if (tag == kTagResolutionUnit && type == kTypeShort) {
            (void)bytes.U16(entry + 8, &unit);
        }
    }
    // Both axes must have been found and be positive; a missing tag or a zero denominator leaves
    // 0.0 and fails here.
    if (!(resolution[0] > 0.0) || !(resolution[1] > 0.0) || (unit != kUnitInch && unit != kUnitCentimetre)) {
        return false;
    }
    const double factor = unit == kUnitCentimetre ? kCentimetresPerInch : 1.0;
    *dpiX = resolution[0] * factor;
    *dpiY = resolution[1] * factor;
    return std::isfinite(*dpiX) && std::isfinite(*dpiY);
}

std::vector<unsigned char> ExifResolutionBlock(double dpiX, double dpiY)
{
    const Rational x = RationalOf(dpiX);
    const Rational y = RationalOf(dpiY);
    std::vector<unsigned char> out;
    auto put16 = [&](uint32_t value) {
        out.push_back(static_cast<unsigned char>(value & 0xFF));
        out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
    };
    auto put32 = [&](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    // "Exif\0\0", a little-endian header, one directory of three entries, then the two rationals.
    const unsigned char head[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    out.assign(std::begin(head), std::end(head));
    put32(8);
    constexpr uint32_t kEntries = 3;
    // Offsets count from the "II" and not from "Exif": 8 for the header, 2 for the count, 36 for
    // the entries and 4 for the next-directory link make 50. X lies there and Y at 58.
    constexpr uint32_t kData = 8 + 2 + kEntries * 12 + 4;
    put16(kEntries);
    // TIFF wants the entries in ascending order of tag, so keep this order when adding one.
    put16(kTagXResolution);
    put16(kTypeRational);
    put32(1);
    put32(kData);
    put16(kTagYResolution);
    put16(kTypeRational);
    put32(1);
    put32(kData + 8);
    put16(kTagResolutionUnit);
    put16(kTypeShort);
    put32(1);
    // A SHORT sits in the first two bytes of the field. In little-endian order the four bytes are
    // 2 0 0 0, so put32 places it correctly.
    put32(kUnitInch);
    put32(0);  // no further directory
    put32(x.numerator);
    put32(x.denominator);
    put32(y.numerator);
    put32(y.denominator);
    return out;
}

}  // namespace qv::wic
