// A set of names that grows with a job's parts: each name packed after its length in 64 KiB
// blocks, and an open-addressed table of 32-bit references to them, some 60 bytes a name
// instead of a node, a string and its buffer each (some 130). Nothing is moved as it grows but
// the table, so no growth needs twice the room.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pipeline {

class NameSet {
public:
    // False when the name was already there.
    bool Insert(std::string_view name)
    {
        const std::uint64_t hash = std::hash<std::string_view>{}(name);
        if (Find(name, hash) != kNone) {
            return false;
        }
        if ((m_count + 1) * 2 > m_slots.size()) {
            Grow();
        }
        Place(hash, Store(name));
        ++m_count;
        return true;
    }
    bool Contains(std::string_view name) const { return Find(name, std::hash<std::string_view>{}(name)) != kNone; }
    std::size_t Size() const { return m_count; }

private:
    // A reference is 1 + the name's place in the blocks (block * kBlock + offset), or kApart
    // with the index of a name kept apart.
    static constexpr std::uint32_t kNone = 0;
    static constexpr std::uint32_t kApart = 0x80000000u;
    static constexpr std::size_t kBlock = 64 * 1024;
    static constexpr std::size_t kLongName = 1024;  // kept apart, as is every name past 2 GiB of blocks

    std::uint32_t Store(std::string_view name)
    {
        if (name.size() >= kLongName || m_blocks.size() * kBlock >= kApart - kBlock) {
            m_apart.emplace_back(name);
            return kApart | static_cast<std::uint32_t>(m_apart.size() - 1);
        }
        const std::size_t need = 2 + name.size();
        if (m_blocks.empty() || kBlock - m_used < need) {
            m_blocks.emplace_back(new char[kBlock]);
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        at[0] = static_cast<char>(name.size() & 0xFF);
        at[1] = static_cast<char>(name.size() >> 8);
        std::memcpy(at + 2, name.data(), name.size());
        const auto reference = static_cast<std::uint32_t>(1 + (m_blocks.size() - 1) * kBlock + m_used);
        m_used += need;
        return reference;
    }

    std::string_view Text(std::uint32_t reference) const
    {
        if ((reference & kApart) != 0) {
            return m_apart[reference & ~kApart];
        }
        const std::size_t place = reference - 1;
        const char* at = m_blocks[place / kBlock].get() + place % kBlock;
        const std::size_t length =
            static_cast<unsigned char>(at[0]) | static_cast<std::size_t>(static_cast<unsigned char>(at[1])) << 8;
        return std::string_view(at + 2, length);
    }

    // The name's reference, or kNone.
    std::uint32_t Find(std::string_view name, std::uint64_t hash) const
    {
        if (m_slots.empty()) {
            return kNone;
        }
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t reference = m_slots[at];
            if (reference == kNone || Text(reference) == name) {
                return reference;
            }
        }
    }
    void Place(std::uint64_t hash, std::uint32_t reference)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash & mask;
        while (m_slots[at] != kNone) {
            at = (at + 1) & mask;
        }
        m_slots[at] = reference;
    }
    // The hashes are not kept: growing computes them again from the names.
    void Grow()
    {
        std::vector<std::uint32_t> old(m_slots.empty() ? 64 : m_slots.size() * 2, kNone);
        old.swap(m_slots);
        for (const std::uint32_t reference : old) {
            if (reference != kNone) {
                Place(std::hash<std::string_view>{}(Text(reference)), reference);
            }
        }
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;  // the last filled to m_used
    std::size_t m_used = 0;
    std::vector<std::string> m_apart;
    std::vector<std::uint32_t> m_slots;  // a power of two, at most half full
    std::size_t m_count = 0;
};

}  // namespace qv::pipeline
