// Live COM objects. Every object built on QvComObject counts itself from construction to
// destruction, so tests can fail when they leave an object behind.
#pragma once

#include "qv/base.h"

#ifdef _WIN32
#include <atomic>

// The Windows module is one image with nobody to share the count with.
inline std::atomic<LONG> g_qvLiveObjects{0};
inline void QvObjectCreated() noexcept { g_qvLiveObjects.fetch_add(1, std::memory_order_relaxed); }
inline void QvObjectDestroyed() noexcept { g_qvLiveObjects.fetch_sub(1, std::memory_order_relaxed); }
inline LONG QvLiveObjectCount() noexcept { return g_qvLiveObjects.load(std::memory_order_relaxed); }
#else
extern "C" {
QV_API void QvObjectCreated();
QV_API void QvObjectDestroyed();
QV_API LONG QvLiveObjectCount();
}
#endif

// A member that keeps one object counted while it lives.
class QvCountedObject {
public:
    QvCountedObject() noexcept { QvObjectCreated(); }
    QvCountedObject(const QvCountedObject&) noexcept { QvObjectCreated(); }
    QvCountedObject& operator=(const QvCountedObject&) noexcept = default;
    ~QvCountedObject() { QvObjectDestroyed(); }
};
