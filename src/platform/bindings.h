// Entry points bound at run time; null where the system lacks them.
#pragma once

#include "platform.h"

struct RawBindings {
    os::FileEncryptionStatusW_fn FileEncryptionStatusW = nullptr;
    os::OpenEncryptedFileRawW_fn OpenEncryptedFileRawW = nullptr;
    os::ReadEncryptedFileRaw_fn ReadEncryptedFileRaw = nullptr;
    os::CloseEncryptedFileRaw_fn CloseEncryptedFileRaw = nullptr;
};

extern RawBindings Bound;

// Start-up binding: the four AdvAPI32 routines, before the run begins.
void BindStartupEntryPoints();
