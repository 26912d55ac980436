/*
 * Fills two global tables of function pointers, each from a DLL loaded by name, so a missing
 * library or routine shows as a null pointer and does not stop the program from starting.
 */
#include "bindings.h"

RawBindings Bound;
HashBindings BoundHash;

void BindStartupEntryPoints() {
    // Cleared first, so a failed load leaves only nulls, not pointers from an earlier call.
    Bound = RawBindings{};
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

void BindHashEntryPoints() {
    BoundHash = HashBindings{};
    // The handle is not freed: unloading the DLL would leave the bound pointers dangling.
    os::HMODULE bcrypt = os::LoadLibraryA("bcrypt.dll");
    if (bcrypt == nullptr) return;
    // Routine is deduced from the field, so the cast takes that field's type; a name not found
    // stores null and binding goes on.
    const auto bind = [bcrypt]<typename Routine>(Routine& routine, const char* name) {
        routine = reinterpret_cast<Routine>(os::GetProcAddress(bcrypt, name));
    };
    bind(BoundHash.BCryptOpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    bind(BoundHash.BCryptGetProperty, "BCryptGetProperty");
    bind(BoundHash.BCryptCreateHash, "BCryptCreateHash");
    bind(BoundHash.BCryptHashData, "BCryptHashData");
    bind(BoundHash.BCryptFinishHash, "BCryptFinishHash");
    bind(BoundHash.BCryptDestroyHash, "BCryptDestroyHash");
    bind(BoundHash.BCryptCloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
}
