// Last error, system message texts and character set conversion.
#pragma once

#include <cstdarg>

#include "qv/base.h"

#define CP_ACP 0
#define CP_UTF8 65001

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

extern "C" {
QV_API DWORD GetLastError();
QV_API void SetLastError(DWORD code);

// Answers from this platform's own message table; texts end in CR LF. Codes the table does
// not know fail with ERROR_MR_MID_NOT_FOUND (317) and return 0.
QV_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                            DWORD size, va_list* arguments);

// UTF-8 (and CP_ACP, which is UTF-8 here) only. cchWideChar -1 means zero terminated, and
// the terminator is counted in the result.
QV_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR multiByte,
                               int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);
QV_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                               int cchWideChar);
}
