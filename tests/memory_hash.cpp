// The test volume hashes with the Linux build's own routines.
#include "memory_volume.h"

#include "platform/openssl_hash.h"

void* mem::HashEntryPoint(const std::string& routine) { return os::openssl::HashEntryPoint(routine.c_str()); }
