// An array of plain values in memory mapped for it alone, for the few tables that grow with a
// job's parts (the input's index, a page list, the output's names). Kept out of the allocator's
// arenas, they leave no holes there for the pages' short-lived allocations to spread over, and
// growing moves pages (mremap) instead of copying them, so it never needs twice the room.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace qv::pipeline {

template <typename T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    ~MappedArray() { Release(); }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    MappedArray(MappedArray&& other) noexcept { Take(other); }
    MappedArray& operator=(MappedArray&& other) noexcept
    {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

    // Throws std::bad_alloc, as the standard containers do, when no memory is left.
    void reserve(std::size_t count)
    {
        if (count > m_capacity) {
            Resize(count);
        }
    }
    void push_back(const T& value)
    {
        if (m_size == m_capacity) {
            Resize(m_capacity < 1024 ? 1024 : m_capacity * 2);
        }
        m_data[m_size++] = value;
    }
    // count copies of value, and nothing else.
    void assign(std::size_t count, const T& value)
    {
        m_size = 0;
        reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            m_data[i] = value;
        }
        m_size = count;
    }
    void shrink_to_fit()
    {
        if (m_size == 0) {
            Release();
        } else if (Bytes(m_size) < Bytes(m_capacity)) {
            Resize(m_size);
        }
    }

private:
    static std::size_t Bytes(std::size_t count)
    {
        constexpr std::size_t kPage = 4096;
        if (count > (~std::size_t{0} - kPage) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return (count * sizeof(T) + kPage - 1) / kPage * kPage;
    }
    void Resize(std::size_t count)
    {
        void* moved = m_data == nullptr
                          ? mmap(nullptr, Bytes(count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : mremap(m_data, Bytes(m_capacity), Bytes(count), MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
            throw std::bad_alloc();
        }
        m_data = static_cast<T*>(moved);
        m_capacity = Bytes(count) / sizeof(T);
    }
    void Release()
    {
        if (m_data != nullptr) {
            munmap(m_data, Bytes(m_capacity));
        }
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    void Take(MappedArray& other)
    {
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace qv::pipeline
