/*
 * Looks up the AdvAPI32 encrypted-file routines by name at run time and keeps them in one shared
 * table, which is filled before anything calls through it.
 */
#include "bindings.h"

RawBindings Bound;

void BindStartupEntryPoints() {
    // Clearing first leaves every entry null if the library fails to load, even on a repeated
    // call.
    Bound = RawBindings{};
    // The module is never freed here, because the bound pointers are valid only while it stays
    // loaded.
    os::HMODULE advapi = os::LoadLibraryA("AdvAPI32.dll");
    if (advapi == nullptr) return;
    Bound.FileEncryptionStatusW =
        reinterpret_cast<os::FileEncryptionStatusW_fn>(os::GetProcAddress(advapi, "FileEncryptionStatusW"));
    Bound.OpenEncryptedFileRawW =
        reinterpret_cast<os::OpenEncryptedFileRawW_fn>(os::GetProcAddress(advapi, "OpenEncryptedFileRawW"));
    Bound.CloseEncryptedFileRaw =
        reinterpret_cast<os::CloseEncryptedFileRaw_fn>(os::GetProcAddress(advapi, "CloseEncryptedFileRaw"));
    Bound.ReadEncryptedFileRaw =
        reinterpret_cast<os::ReadEncryptedFileRaw_fn>(os::GetProcAddress(advapi, "ReadEncryptedFileRaw"));
}
