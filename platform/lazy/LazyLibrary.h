// Libraries a command may never need, loaded on first use.
//
// Start-up of a one-image command is mostly the dynamic loader mapping and binding every library
// the platform links. The libraries only some work needs (the package reader's archive library,
// the TIFF codec) are therefore not linked: the platform defines, hidden inside itself, the few
// functions of theirs it calls, and each forwards to the real function, found in the library
// loaded the first time one is called. When the library cannot be loaded, a forwarder gives the
// function's own failure, and LoadError() says why.
#pragma once

#include <mutex>
#include <string>

namespace qv::lazy {

// Hidden: the platform and the host each have their own copy.
class __attribute__((visibility("hidden"))) LazyLibrary {
public:
    // Runs once, right after the library loads and before any of its functions is handed out.
    using LoadHook = void (*)(void* handle);

    explicit constexpr LazyLibrary(const char* soname, LoadHook onLoad = nullptr) : m_soname(soname), m_onLoad(onLoad)
    {}

    // The named function of the library, or null when the library or the function is missing.
    void* Symbol(const char* name);
    // Why the library or a function of it could not be found; empty while all went well.
    std::string LoadError();
    // LoadError() for a C caller: valid on this thread until the next call.
    const char* LoadErrorText();

private:
    const char* m_soname;
    LoadHook m_onLoad;
    std::once_flag m_once;
    std::mutex m_lock;
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace qv::lazy

// Defines NAME, declared by the library's header, as a forwarder: the first call finds the real
// function; while it is missing, the call returns FAIL. The forwarder is hidden (the header
// declares the name visible, so only the assembler can say otherwise): the platform's own calls
// bind to it, and nothing outside the platform sees it.
#define QV_LAZY_FORWARD(LIBRARY, RET, NAME, PARAMS, ARGS, FAIL)                                                        \
    __asm__(".hidden " #NAME);                                                                                         \
    extern "C" RET NAME PARAMS                                                                                         \
    {                                                                                                                  \
        static auto* const real = reinterpret_cast<decltype(&NAME)>((LIBRARY).Symbol(#NAME));                          \
        if (real == nullptr) {                                                                                         \
            return FAIL;                                                                                               \
        }                                                                                                              \
        return real ARGS;                                                                                              \
    }

// The same for a function without a result: while it is missing, the call does nothing.
#define QV_LAZY_FORWARD_VOID(LIBRARY, NAME, PARAMS, ARGS)                                                              \
    __asm__(".hidden " #NAME);                                                                                         \
    extern "C" void NAME PARAMS                                                                                        \
    {                                                                                                                  \
        static auto* const real = reinterpret_cast<decltype(&NAME)>((LIBRARY).Symbol(#NAME));                          \
        if (real != nullptr) {                                                                                         \
            real ARGS;                                                                                                 \
        }                                                                                                              \
    }
