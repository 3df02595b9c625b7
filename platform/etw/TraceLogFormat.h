// The layout of trace log files, shared by the session writer and the reader.
//
// A 16-byte header ("QVTRACE1", version, reserved), then records. Every number is
// little-endian. A record: total size (u32, this field included), message number (u16),
// message flags (u16), message GUID (u32, u16, u16, 8 bytes), sequence (u32), time stamp
// (u64, FILETIME ticks), thread id (u32), argument count (u32), then per argument its
// length (u32) and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::tracelog {

inline constexpr char kMagic[8] = {'Q', 'V', 'T', 'R', 'A', 'C', 'E', '1'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRecordFixedSize = 44;
// Bounds the writer enforces and the reader relies on when it sizes buffers.
inline constexpr std::size_t kMaxArguments = 64;
inline constexpr std::size_t kMaxRecordSize = std::size_t{1} << 20;

inline void PutU16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
inline void PutU32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}
inline void PutU64(std::string& out, std::uint64_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint16_t GetU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t GetU64(const unsigned char* p) { return GetU32(p) | (std::uint64_t{GetU32(p + 4)} << 32); }

}  // namespace qv::tracelog
