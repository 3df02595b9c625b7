// A set of names that grows with a job's parts, in 5 bytes a slot (7 to 13 a name): an
// open-addressed table of 32-bit references to where each name can be read back (the output's
// spooled central directory) or, for the few names that have no such place (names claimed
// before they are written), to the name kept here, each with 8 bits of its hash. A reference
// whose bits match is confirmed against the name read back, so no name is ever taken for
// another; growing the table reads the names back, in the order they were written, to place
// them again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MappedArray.h"

namespace qv::pipeline {

class NameSet {
public:
    // Reads back the name a reference given to Add stands for; false when it cannot.
    using Reader = std::function<bool(std::uint64_t reference, std::string* name)>;

    explicit NameSet(Reader reader = {}) : m_reader(std::move(reader)) {}

    bool Contains(std::string_view name) const { return Find(name, Hash(name)); }
    // Adds a name that is not there yet: by its reference, or kept here when it has none.
    void Add(std::string_view name, std::optional<std::uint64_t> reference)
    {
        if ((m_count + 1) * 4 > m_references.size() * 3) {
            Grow();
        }
        std::uint32_t held = 0;
        if (reference && *reference < kApart - 1) {
            held = static_cast<std::uint32_t>(*reference + 1);
        } else {
            m_apart.emplace_back(name);
            held = kApart | static_cast<std::uint32_t>(m_apart.size() - 1);
        }
        Place(Hash(name), held);
        ++m_count;
    }
    // False when the name was already there; a new one is kept here.
    bool Insert(std::string_view name)
    {
        if (Contains(name)) {
            return false;
        }
        Add(name, std::nullopt);
        return true;
    }
    std::size_t Size() const { return m_count; }
    // True once a name could not be read back: the answers since may be wrong.
    bool Failed() const { return m_failed; }

private:
    // A reference is 1 + the caller's reference, or kApart with the index of a name kept here.
    static constexpr std::uint32_t kNone = 0;
    static constexpr std::uint32_t kApart = 0x80000000u;

    static std::uint64_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    // The bits kept beside the reference: not those that pick the slot.
    static std::uint8_t Tag(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 56); }

    // The name a reference stands for, or null when it cannot be read back.
    const std::string* Text(std::uint32_t reference) const
    {
        if ((reference & kApart) != 0) {
            return &m_apart[reference & ~kApart];
        }
        if (!m_reader || !m_reader(reference - 1, &m_scratch)) {
            m_failed = true;
            return nullptr;
        }
        return &m_scratch;
    }

    bool Find(std::string_view name, std::uint64_t hash) const
    {
        if (m_references.empty()) {
            return false;
        }
        const std::size_t mask = m_references.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t reference = m_references[at];
            if (reference == kNone) {
                return false;
            }
            if (m_tags[at] == Tag(hash)) {
                const std::string* text = Text(reference);
                if (text != nullptr && *text == name) {
                    return true;
                }
            }
        }
    }
    void Place(std::uint64_t hash, std::uint32_t reference)
    {
        const std::size_t mask = m_references.size() - 1;
        std::size_t at = hash & mask;
        while (m_references[at] != kNone) {
            at = (at + 1) & mask;
        }
        m_references[at] = reference;
        m_tags[at] = Tag(hash);
    }
    void Grow()
    {
        MappedArray<std::uint32_t> old;
        for (const std::uint32_t reference : m_references) {
            if (reference != kNone) {
                old.push_back(reference);
            }
        }
        // In the order they were written: the reader then reads them back in long runs.
        std::sort(old.begin(), old.end());
        m_references.assign(m_references.empty() ? 64 : m_references.size() * 2, kNone);
        m_tags.assign(m_references.size(), 0);
        for (const std::uint32_t reference : old) {
            // A name that cannot be read back is placed anyhow; the set has failed.
            const std::string* text = Text(reference);
            Place(text != nullptr ? Hash(*text) : 0, reference);
        }
    }

    Reader m_reader;
    std::vector<std::string> m_apart;
    MappedArray<std::uint32_t> m_references;  // a power of two, at most three quarters full
    MappedArray<std::uint8_t> m_tags;         // beside each reference
    std::size_t m_count = 0;
    mutable std::string m_scratch;
    mutable bool m_failed = false;
};

}  // namespace qv::pipeline
