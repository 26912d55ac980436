// Reading a stream's data: its SHA-256 and, for a Zone.Identifier, its keys.
#pragma once

#include "streams/zone_identifier.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct StreamContents {
    std::uint32_t readError = 0;  // the Windows code of why the data could not be read; 0 when it was read to its end
    bool encrypted = false;  // the data could be had only as ciphertext, and was not read
    std::uint64_t bytesRead = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits; empty without a hash
    std::string noHash;  // why there is no hash of data that was read
    std::optional<std::vector<ZoneKey>> zone;  // the keys of a Zone.Identifier's [ZoneTransfer] section
};

// Reads streams one at a time in large blocks, through one buffer for the
// run, and hashes them with the system's SHA-256 (CNG), opened once; where
// the system has none, every result says why.
class StreamReader {
public:
    StreamReader();
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The data of stream `streamName` (":name:$DATA") of the object at
    // `objectPath` (its long path), a directory's own or a file's, as the
    // listers open them; `listedSize` is its size in the list.
    StreamContents Read(const char16_t* objectPath, const std::u16string& streamName, bool directory,
                        std::int64_t listedSize);

private:
    class Hash;
    void* algorithm_ = nullptr;
    std::string unavailable_;  // why there is no hash, when there is none
    std::vector<std::uint8_t> hashObject_;
    std::unique_ptr<std::uint8_t[]> block_;
};
