// Live COM objects of the platform. Every platform object counts itself from construction to
// destruction, so tests can fail when they leave an object behind.
#pragma once

#include "qv/base.h"

extern "C" {
QV_API void QvObjectCreated();
QV_API void QvObjectDestroyed();
QV_API LONG QvLiveObjectCount();
}

// A base (or member) that keeps one object counted while it lives.
class QvCountedObject {
public:
    QvCountedObject() noexcept { QvObjectCreated(); }
    QvCountedObject(const QvCountedObject&) noexcept { QvObjectCreated(); }
    QvCountedObject& operator=(const QvCountedObject&) noexcept = default;
    ~QvCountedObject() { QvObjectDestroyed(); }
};
