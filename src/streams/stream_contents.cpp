/*
 * Opens one named stream, reads it to its end in blocks and gives its SHA-256, its byte count and,
 * for a small Zone.Identifier, its keys. The constructor opens the hash provider once; if that
 * fails, the reason is stored and handed to each Hash, so streams are still read and only the
 * digest is missing. Read passes each block to the Hash and, where wanted, to a bounded copy that
 * is parsed after the last block. Block buffer and hash memory belong to the reader, so calls of
 * Read on one reader must not overlap.
 */
#include "streams/stream_contents.h"

#include "platform/bindings.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr os::DWORD BlockSize = 1 << 20;
constexpr std::uint32_t DigestSize = 32;

std::string Failed(const char* routine, os::NTSTATUS status) {
    char text[80];
    // The cast shows a negative status as its eight hexadecimal digits.
    std::snprintf(text, sizeof text, "%s failed with status 0x%08X", routine, static_cast<unsigned>(status));
    return text;
}

std::string Missing(const char* routine) { return std::string(routine) + " is not available"; }

struct StreamHandle {
    os::HANDLE handle;
    ~StreamHandle() { os::CloseHandle(handle); }
};

}  // namespace

// One stream's SHA-256; `failure` says why there is none.
class StreamReader::Hash {
public:
    // Starting with the reader's reason turns Add and Finish into no-ops when there is no
    // provider, so Read needs no case of its own for that.
    explicit Hash(StreamReader& reader) : failure(reader.unavailable_) {
        if (!failure.empty()) return;
        if (BoundHash.BCryptCreateHash == nullptr) {
            failure = Missing("BCryptCreateHash");
            return;
        }
        // The hash works inside the reader's hashObject_, so only one Hash of a reader may live at
        // a time, and the vector must not be resized meanwhile.
        const os::NTSTATUS status = BoundHash.BCryptCreateHash(reader.algorithm_, &hash_, reader.hashObject_.data(),
                                                               static_cast<std::uint32_t>(reader.hashObject_.size()),
                                                               nullptr, 0, 0);
        if (status < 0) {
            // Keeps the destructor from destroying a handle that was never created.
            hash_ = nullptr;
            failure = Failed("BCryptCreateHash", status);
        }
    }
    ~Hash() {
        if (hash_ != nullptr && BoundHash.BCryptDestroyHash != nullptr) BoundHash.BCryptDestroyHash(hash_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void Add(std::uint8_t* data, os::DWORD size) {
        // The first failure stands and later blocks are skipped here, while Read goes on to count
        // bytes and collect the zone text.
        if (!failure.empty()) return;
        if (BoundHash.BCryptHashData == nullptr) {
            failure = Missing("BCryptHashData");
            return;
        }
        if (const os::NTSTATUS status = BoundHash.BCryptHashData(hash_, data, size, 0); status < 0) {
            failure = Failed("BCryptHashData", status);
        }
    }

    // The digest in hexadecimal; empty, with failure set, when there is none.
    std::string Finish() {
        if (!failure.empty()) return {};
        if (BoundHash.BCryptFinishHash == nullptr) {
            failure = Missing("BCryptFinishHash");
            return {};
        }
        std::uint8_t digest[DigestSize];
        if (const os::NTSTATUS status = BoundHash.BCryptFinishHash(hash_, digest, DigestSize, 0); status < 0) {
            failure = Failed("BCryptFinishHash", status);
            return {};
        }
        static constexpr char Digits[] = "0123456789abcdef";
        std::string text;
        for (const std::uint8_t byte : digest) {
            // High half first: the byte 0xA7 gives "a" from 10, then "7" from 7.
            text += Digits[byte >> 4];
            text += Digits[byte & 15];
        }
        return text;
    }

    std::string failure;

private:
    void* hash_ = nullptr;
};

StreamReader::StreamReader() {
    BindHashEntryPoints();
    if (BoundHash.BCryptOpenAlgorithmProvider == nullptr) {
        unavailable_ = Missing("BCryptOpenAlgorithmProvider");
        return;
    }
    if (BoundHash.BCryptGetProperty == nullptr) {
        unavailable_ = Missing("BCryptGetProperty");
        return;
    }
    os::NTSTATUS status = BoundHash.BCryptOpenAlgorithmProvider(&algorithm_, u"SHA256", nullptr, 0);
    if (status < 0) {
        algorithm_ = nullptr;
        unavailable_ = Failed("BCryptOpenAlgorithmProvider", status);
        return;
    }
    // The hash object's memory, which Windows Vista needs from the caller.
    std::uint32_t objectLength = 0;
    std::uint32_t stored = 0;
    status = BoundHash.BCryptGetProperty(algorithm_, u"ObjectLength", reinterpret_cast<std::uint8_t*>(&objectLength),
                                         sizeof objectLength, &stored, 0);
    if (status < 0 || stored != sizeof objectLength) {
        unavailable_ = Failed("BCryptGetProperty", status);
        return;
    }
    hashObject_.resize(objectLength);
}

StreamReader::~StreamReader() {
    // The provider may be open although unavailable_ is set, as after a failed BCryptGetProperty,
    // so the handle decides here, not the reason.
    if (algorithm_ != nullptr && BoundHash.BCryptCloseAlgorithmProvider != nullptr) {
        BoundHash.BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
}

StreamContents StreamReader::Read(const char16_t* objectPath, const std::u16string& streamName, bool directory,
                                  std::int64_t listedSize) {
    StreamContents contents;
    // For a directory that is a link or junction, the flag opens the directory itself and not its
    // target.
    const os::DWORD flags = os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN |
                            (directory ? os::FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const os::HANDLE opened = os::WithoutRedirection([&] {
        return os::CreateStreamFileW(objectPath, streamName.c_str(), os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, flags);
    });
    if (opened == nullptr || opened == os::INVALID_HANDLE_VALUE) {
        const os::DWORD code = os::GetLastError();
        // An encrypted stream leaves readError at 0, so a caller must look at encrypted before
        // taking 0 for a complete read.
        contents.encrypted = code == os::ERROR_FILE_ENCRYPTED;
        if (!contents.encrypted) contents.readError = code;
        return contents;
    }
    const StreamHandle stream{opened};
    // Taken at the first stream that opens and then reused; it is not cleared, so only the first
    // `got` bytes after a read have meaning.
    if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
    // The listed size only decides whether to collect the text; the stream may have grown since,
    // so the bytes really read are checked again below.
    const bool zone = IsZoneIdentifierName(streamName) && listedSize >= 0 &&
                      static_cast<std::uint64_t>(listedSize) <= ZoneIdentifierLimit;
    std::string zoneBytes;
    Hash hash(*this);
    for (;;) {
        os::DWORD got = 0;
        if (os::ReadFile(stream.handle, block_.get(), BlockSize, &got) == 0) {
            contents.readError = os::GetLastError();
            // A failed read must not leave 0, which stands for data read to its end.
            if (contents.readError == os::ERROR_SUCCESS) contents.readError = os::ERROR_GEN_FAILURE;
            return contents;
        }
        // A successful read of zero bytes marks the end of the stream.
        if (got == 0) break;
        contents.bytesRead += got;
        hash.Add(block_.get(), got);
        // Collects at most one byte over the limit, as a sign that the stream is too long. With
        // 65536 bytes held and a full block read, min(1048576, 1) adds one byte; at 65537
        // collecting stops and the text is not parsed.
        if (zone && zoneBytes.size() <= ZoneIdentifierLimit) {
            zoneBytes.append(reinterpret_cast<const char*>(block_.get()),
                             std::min<std::size_t>(got, ZoneIdentifierLimit + 1 - zoneBytes.size()));
        }
    }
    contents.sha256 = hash.Finish();
    // Copied after Finish, which can itself set the failure.
    contents.noHash = hash.failure;
    if (zone && zoneBytes.size() <= ZoneIdentifierLimit) contents.zone = ParseZoneIdentifier(zoneBytes);
    return contents;
}
