// The archive library's functions the package reader and writer call, loaded on first use
// (LazyLibrary.h says why).
#include <zip.h>

#include "LazyLibrary.h"

namespace {

qv::lazy::LazyLibrary& Zip()
{
    // Never destroyed: a call during exit still finds it.
    static auto* library = new qv::lazy::LazyLibrary(QV_LIBZIP_SONAME);
    return *library;
}

}  // namespace

// Every other call needs an archive or a file that only a loaded library gives out; the error
// text functions are also called when the open failed, so they tell why the library is missing.
__asm__(".hidden zip_open");
extern "C" zip_t* zip_open(const char* path, int flags, int* errorp)
{
    static auto* const real = reinterpret_cast<decltype(&zip_open)>(Zip().Symbol("zip_open"));
    if (real == nullptr) {
        if (errorp != nullptr) {
            *errorp = ZIP_ER_INTERNAL;
        }
        return nullptr;
    }
    return real(path, flags, errorp);
}

QV_LAZY_FORWARD(Zip(), zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                (archive, index, flags), nullptr)
QV_LAZY_FORWARD(Zip(), zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
                (file, buffer, size), -1)
QV_LAZY_FORWARD(Zip(), int, zip_fclose, (zip_file_t * file), (file), ZIP_ER_INTERNAL)
QV_LAZY_FORWARD_VOID(Zip(), zip_discard, (zip_t * archive), (archive))
QV_LAZY_FORWARD(Zip(), zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags), -1)
QV_LAZY_FORWARD_VOID(Zip(), zip_stat_init, (zip_stat_t * st), (st))
QV_LAZY_FORWARD(Zip(), int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st),
                (archive, index, flags, st), -1)
QV_LAZY_FORWARD(Zip(), const char*, zip_strerror, (zip_t * archive), (archive), Zip().LoadErrorText())
QV_LAZY_FORWARD(Zip(), const char*, zip_file_strerror, (zip_file_t * file), (file), Zip().LoadErrorText())
QV_LAZY_FORWARD_VOID(Zip(), zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
QV_LAZY_FORWARD_VOID(Zip(), zip_error_fini, (zip_error_t * error), (error))
QV_LAZY_FORWARD(Zip(), const char*, zip_error_strerror, (zip_error_t * error), (error), Zip().LoadErrorText())
