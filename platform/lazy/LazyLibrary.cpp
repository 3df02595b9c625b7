/*
 * Loads a shared library once, on the first symbol lookup, then resolves names through its handle
 * and keeps the latest failure text under a lock.
 */
#include "LazyLibrary.h"

#include <dlfcn.h>

namespace qv::lazy {

void* LazyLibrary::Symbol(const char* name)
{
    // A failed dlopen is not retried: the lambda returns normally, so the flag counts as done.
    std::call_once(m_once, [this] {
        // Local: the functions are reached through this handle only, never by the global lookup.
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* why = dlerror();
            std::lock_guard guard(m_lock);
            m_error = why != nullptr ? why : std::string("cannot load ") + m_soname;
        } else if (m_onLoad != nullptr) {
            m_onLoad(m_handle);
        }
    });
    if (m_handle == nullptr) {
        return nullptr;
    }
    void* found = dlsym(m_handle, name);
    if (found == nullptr) {
        std::lock_guard guard(m_lock);
        m_error = std::string(m_soname) + " has no " + name;
    }
    return found;
}

std::string LazyLibrary::LoadError()
{
    std::lock_guard guard(m_lock);
    return m_error;
}

const char* LazyLibrary::LoadErrorText()
{
    // One buffer per thread serves every LazyLibrary, so asking a second library overwrites the
    // first one's text.
    thread_local std::string text;
    text = LoadError();
    return text.c_str();
}

}  // namespace qv::lazy
