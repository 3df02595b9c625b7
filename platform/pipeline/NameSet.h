// A set of names that grows with a job's parts: the names packed in blocks and an open-addressed
// table of their places, some 50 bytes a name instead of a node, a string and its buffer each.
// Nothing is moved as it grows but the table, so no growth needs twice the room.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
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
        if ((m_names.size() + 1) * 2 > m_slots.size()) {
            Grow();
        }
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < name.size()) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max(kBlock, name.size()));
        }
        std::string& block = m_blocks.back();
        m_names.push_back(Name{hash, static_cast<std::uint32_t>(m_blocks.size() - 1),
                               static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(name.size())});
        block.append(name);
        Place(static_cast<std::uint32_t>(m_names.size()));
        return true;
    }
    bool Contains(std::string_view name) const { return Find(name, std::hash<std::string_view>{}(name)) != kNone; }
    std::size_t Size() const { return m_names.size(); }

private:
    struct Name {
        std::uint64_t hash;
        std::uint32_t block;
        std::uint32_t offset;  // in the block
        std::uint32_t length;
    };
    static constexpr std::uint32_t kNone = 0;
    static constexpr std::size_t kBlock = 64 * 1024;

    std::string_view Text(const Name& name) const
    {
        return std::string_view(m_blocks[name.block]).substr(name.offset, name.length);
    }

    // The slot's entry (index + 1), or kNone.
    std::uint32_t Find(std::string_view name, std::uint64_t hash) const
    {
        if (m_slots.empty()) {
            return kNone;
        }
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t entry = m_slots[at];
            if (entry == kNone) {
                return kNone;
            }
            const Name& held = m_names[entry - 1];
            if (held.hash == hash && Text(held) == name) {
                return entry;
            }
        }
    }
    void Place(std::uint32_t entry)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = m_names[entry - 1].hash & mask;
        while (m_slots[at] != kNone) {
            at = (at + 1) & mask;
        }
        m_slots[at] = entry;
    }
    void Grow()
    {
        m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, kNone);
        for (std::uint32_t entry = 1; entry <= m_names.size(); ++entry) {
            Place(entry);
        }
    }

    std::deque<std::string> m_blocks;  // filled to their reserved size, never past it
    std::deque<Name> m_names;
    std::vector<std::uint32_t> m_slots;  // a power of two, at most half full
};

}  // namespace qv::pipeline
