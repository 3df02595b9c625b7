// Gives the Wine prefix of the test run the printer the scripted pipelines name ("Quilvane"),
// so that the print ticket provider can be opened for it. Wine accepts a driver whose
// registry entry names its built-in PostScript driver; on Windows the driver package does
// this.
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cwchar>

namespace {

bool SetText(HKEY key, const wchar_t* name, const wchar_t* value)
{
    const auto bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_wine_printer NAME\n");
        return 2;
    }
    wchar_t driverName[] = L"Quilvane Test Driver";
    HKEY driver = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        L"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\"
                        L"Quilvane Test Driver",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &driver, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot register the test driver\n");
        return 1;
    }
    const bool registered = SetText(driver, L"Driver", L"wineps.drv") &&
                            SetText(driver, L"Data File", L"generic.ppd") &&
                            SetText(driver, L"Configuration File", L"wineps.drv");
    RegCloseKey(driver);
    if (!registered) {
        std::fprintf(stderr, "cannot describe the test driver\n");
        return 1;
    }
    wchar_t port[] = L"FILE:";
    wchar_t processor[] = L"WinPrint";
    wchar_t datatype[] = L"RAW";
    PRINTER_INFO_2W info{};
    info.pPrinterName = argv[1];
    info.pPortName = port;
    info.pDriverName = driverName;
    info.pPrintProcessor = processor;
    info.pDatatype = datatype;
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (printer == nullptr) {
        std::fprintf(stderr, "AddPrinter failed with error %lu\n", GetLastError());
        return 1;
    }
    ClosePrinter(printer);
    return 0;
}
