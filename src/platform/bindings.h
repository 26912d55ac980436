// Entry points bound at run time; null where the system lacks them.
#pragma once

#include "platform.h"

#include <type_traits>

struct RawBindings {
    os::FileEncryptionStatusW_fn FileEncryptionStatusW = nullptr;
    os::OpenEncryptedFileRawW_fn OpenEncryptedFileRawW = nullptr;
    os::ReadEncryptedFileRaw_fn ReadEncryptedFileRaw = nullptr;
    os::CloseEncryptedFileRaw_fn CloseEncryptedFileRaw = nullptr;
};

extern RawBindings Bound;

// The CNG routines (bcrypt.dll) that hash stream data; bound by
// BindHashEntryPoints, null where the system lacks them.
struct HashBindings {
    os::BCryptOpenAlgorithmProvider_fn BCryptOpenAlgorithmProvider = nullptr;
    os::BCryptGetProperty_fn BCryptGetProperty = nullptr;
    os::BCryptCreateHash_fn BCryptCreateHash = nullptr;
    os::BCryptHashData_fn BCryptHashData = nullptr;
    os::BCryptFinishHash_fn BCryptFinishHash = nullptr;
    os::BCryptDestroyHash_fn BCryptDestroyHash = nullptr;
    os::BCryptCloseAlgorithmProvider_fn BCryptCloseAlgorithmProvider = nullptr;
};

extern HashBindings BoundHash;

// What GetProcAddress gives for a routine that a backend offers in place of
// the system's: the routine must have exactly the binding's type (a stand-in
// of another type does not compile), so that a call through the binding is a
// call of the routine's own type.
template <typename Binding>
void* EntryPoint(std::type_identity_t<Binding> routine) {
    return reinterpret_cast<void*>(routine);
}

// Start-up binding: the four AdvAPI32 routines, before the run begins.
void BindStartupEntryPoints();
// Binds the CNG routines; a run that hashes calls it before the scan.
void BindHashEntryPoints();
