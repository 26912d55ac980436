// The Linux stores through the posix backend: the name mapping of Linux
// names and the decoding of stream names, and Samba's stream store (user.DosStream.NAME:$DATA attributes) on
// real files in /dev/shm, read through the stream query of a file and the
// backup stream of a directory. Each valid stream attribute is one stream,
// with its value's length less one as its size and its value less the last
// byte as its data; no other attribute is a stream; the file's list and the
// directory's backup stream name the same streams.
#include "fuzz_input.h"
#include "platform/platform.h"
#include "platform/posix/posix_backend.h"
#include "platform/utf8_codepage.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The abort is what makes the fuzzer report the input, so Fail never returns and code after a
// failed check needs no handling.
[[noreturn]] void Fail(const char* property) {
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

void Check(bool holds, const char* property) {
    if (!holds) Fail(property);
}

// Takes arbitrary bytes as one Linux name and checks both mappings by inverting them: NameToLinux
// undoes the first, and the loop below undoes the stream decoding by hand.
void Names(const std::vector<std::uint8_t>& bytes) {
    std::string name(bytes.begin(), bytes.end());
    // A Linux file name can hold neither a slash nor a zero byte, so both are replaced here
    // instead of being passed to the mapping.
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    std::u16string wide;
    os::posix::NameToWindows(name, wide);
    for (char16_t unit : wide) {
        Check(unit >= 0x20 && std::u16string_view(u"\"*/<>?\\|").find(unit) == std::u16string_view::npos,
              "a Linux name maps to units a Windows name can hold");
    }
    std::string back;
    // Coming back unchanged also proves that two different Linux names never map to one Windows
    // name, since a shared result could return only one of them.
    Check(os::posix::NameToLinux(wide, back) && back == name, "a Linux name maps there and back");

    // A stream name is UTF-8 decoded as it stands, each byte that is not
    // UTF-8 carried as U+DC00 + byte: encoding the units again gives the
    // same bytes, so no two stream names meet.
    std::u16string stream;
    os::posix::StreamNameToWindows(name, stream);
    std::string encoded;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        char32_t cp = stream[i];
        // This test comes before the pair test. A low surrogate in this range that belongs to a
        // pair never reaches it, because the pair branch has already stepped over it. So a unit
        // seen here stands alone: U+DCFF gives 0xDCFF - 0xDC00 = 0xFF.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            encoded += static_cast<char>(cp - 0xDC00);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < stream.size() && stream[i + 1] >= 0xDC00 && stream[i + 1] <= 0xDFFF) {
            // Joins the two halves and moves past the second. For 0xD83D 0xDE00: 0x10000 + (0x3D
            // << 10) + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (stream[++i] - 0xDC00);
        }
        // What would fail here is a high surrogate without its partner, or a lone low one outside
        // U+DC80 to U+DCFF.
        Check(cp < 0xD800 || cp > 0xDFFF, "a stream name decodes to characters and escaped bytes only");
        unsigned char utf8[4];
        encoded.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(os::utf8::EncodeSequence(cp, utf8)));
    }
    Check(encoded == name, "a stream name decodes there and back");
}

// A file and a directory that hold the attributes of one case.
struct Place {
    std::string root;
    std::string file;
    std::string directory;
    Place() {
        // mkdtemp writes the chosen name over the X letters, so the pattern must be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/dev/shm/dido-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Fail("a directory in /dev/shm can be made");
        root = pattern;
        file = root + "/f";
        directory = root + "/d";
        // The file is created empty and nothing writes to it later; FileStreams relies on that
        // when it expects size 0 for ::$DATA.
        std::FILE* made = std::fopen(file.c_str(), "w");
        if (made == nullptr || ::mkdir(directory.c_str(), 0700) != 0) Fail("the file and the directory can be made");
        std::fclose(made);
    }
    // The root goes last because rmdir takes only an empty directory. The one Place is static, so
    // this runs at a normal exit; an abort in Fail skips it.
    ~Place() {
        ::unlink(file.c_str());
        ::rmdir(directory.c_str());
        ::rmdir(root.c_str());
    }
};

// Removes every listed attribute. The names come as zero-ended strings one after another: for
// user.a and user.b the length is 14 and i goes 0, 7, 14. The list is a copy taken beforehand, so
// removals do not shift it. A failed call gives -1 and the loop does not run.
void Clear(const std::string& path) {
    char list[65536];
    const ssize_t length = ::listxattr(path.c_str(), list, sizeof list);
    for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(list + i)) + 1) ::removexattr(path.c_str(), list + i);
}

// Puts the Linux path under drive Z with the long-path prefix: /dev/shm/x/f becomes
// \\?\Z:\dev\shm\x\f.
std::u16string WindowsPath(const std::string& linuxPath) {
    std::u16string path = u"\\\\?\\Z:";
    for (char c : linuxPath) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return path;
}

// One stream as either reader found it. Only BackupStreams fills data, as the query reports names
// and sizes alone. Sorting goes by name, so the two lists can be compared index by index.
struct Stream {
    std::u16string name;  // ":NAME:$DATA"
    std::int64_t size;
    std::string data;
    bool operator<(const Stream& other) const { return name < other.name; }
};

std::vector<Stream> FileStreams(const std::string& path) {
    const auto query = reinterpret_cast<os::NtQueryInformationFile_fn>(
        os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
    const os::HANDLE file = os::CreateFileW(WindowsPath(path).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, nullptr,
                                            os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    Check(file != os::INVALID_HANDLE_VALUE, "the file opens");
    std::vector<std::uint8_t> buffer(1 << 20);
    os::IO_STATUS_BLOCK status{};
    Check(query(file, &status, buffer.data(), static_cast<std::uint32_t>(buffer.size()), os::FileStreamInformation) == 0,
          "the stream query succeeds");
    os::CloseHandle(file);
    std::vector<Stream> streams;
    // Walks entries of next offset (4 bytes), name length in bytes (4), size (8) and allocation
    // size (8), then the name at 24. The offset counts from the current entry and 0 marks the
    // last. For ::$DATA, 24 + 14 = 38 is rounded up to 40.
    for (std::size_t at = 0;;) {
        Check(at % 8 == 0 && at + 24 <= status.Information, "each entry starts on 8 bytes within the bytes written");
        std::uint32_t next, nameBytes;
        std::int64_t size;
        std::memcpy(&next, &buffer[at], 4);
        std::memcpy(&nameBytes, &buffer[at + 4], 4);
        std::memcpy(&size, &buffer[at + 8], 8);
        Check(at + 24 + nameBytes <= status.Information, "each name lies within the bytes written");
        std::u16string name(nameBytes / 2, u'\0');
        std::memcpy(name.data(), &buffer[at + 24], nameBytes);
        streams.push_back({name, size, {}});
        if (next == 0) break;
        at += next;
    }
    // The main stream is checked and then dropped, because the directory's backup stream has no
    // such record and the lists must match one to one.
    Check(!streams.empty() && streams[0].name == u"::$DATA" && streams[0].size == 0, "a file's list begins with ::$DATA");
    streams.erase(streams.begin());
    return streams;
}

// Reads the whole backup stream record by record: a 20-byte header, the name, then the data. A
// directory has no main data, so every record must be an alternate stream.
std::vector<Stream> BackupStreams(const std::string& path) {
    const os::HANDLE directory = os::CreateFileW(WindowsPath(path).c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, nullptr,
                                                 os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    Check(directory != os::INVALID_HANDLE_VALUE, "the directory opens");
    void* context = nullptr;
    std::vector<Stream> streams;
    // All reads share one context, which starts null and carries BackupRead's position from call
    // to call.
    auto read = [&](void* into, os::DWORD size) {
        os::DWORD got = 0;
        Check(os::BackupRead(directory, static_cast<std::uint8_t*>(into), size, &got, 0, 0, &context) != 0, "a backup read succeeds");
        return got;
    };
    for (;;) {
        std::uint8_t header[20];
        const os::DWORD got = read(header, 20);
        // No bytes at a record's start is the regular end; a header cut short fails the next
        // check.
        if (got == 0) break;
        Check(got == 20, "a record header is read whole");
        std::uint32_t id, nameBytes;
        std::int64_t size;
        std::memcpy(&id, header, 4);
        std::memcpy(&size, header + 8, 8);
        std::memcpy(&nameBytes, header + 16, 4);
        // The upper bound keeps a wrong size from causing a huge allocation below. SambaStore cuts
        // values to 2048 bytes, so real sizes stay far under it.
        Check(id == os::BACKUP_ALTERNATE_DATA && size >= 0 && size <= 65536, "a record is one stream of its size");
        std::u16string name(nameBytes / 2, u'\0');
        Check(read(name.data(), nameBytes) == nameBytes, "a record's name is read whole");
        std::string data(static_cast<std::size_t>(size), '\0');
        // One call may deliver less than asked, so the data is gathered in parts. A part of 0
        // bytes fails, which keeps the loop from running forever.
        for (std::size_t at = 0; at < data.size();) {
            const os::DWORD part = read(data.data() + at, static_cast<os::DWORD>(data.size() - at));
            Check(part > 0, "a record's data is read whole");
            at += part;
        }
        streams.push_back({name, size, data});
    }
    os::DWORD got = 0;
    // The call with the abort flag set releases the context, and must come before the handle is
    // closed.
    os::BackupRead(directory, nullptr, 0, &got, 1, 0, &context);
    os::CloseHandle(directory);
    return streams;
}

void SambaStore(fuzz::Input& in) {
    // One place serves all cases of the process, so each case first clears what the one before it
    // left.
    static const Place place;
    Clear(place.file);
    Clear(place.directory);
    // What the attributes hold, by name, as far as setting them succeeded.
    std::map<std::string, std::string> held;
    for (int count = in.U8() % 12; count > 0; --count) {
        const std::uint8_t kind = in.U8();
        std::string name = in.Text();
        std::replace(name.begin(), name.end(), '\0', '_');
        // Bits 0 and 1 choose the prefix and the suffix separately: 3 gives a stream attribute,
        // while 0, 1 and 2 usually give near misses that must not be listed.
        if (kind & 1) name = "DosStream." + name;
        if (kind & 2) name += ":$DATA";
        name = "user." + name;
        const std::string value = in.Text(2).substr(0, 2048);
        // The system may refuse a name or a value, for example a name that is too long; the case
        // then goes on without it. Once the file has taken it, the directory must too, or the two
        // would differ.
        if (::setxattr(place.file.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) continue;
        if (::setxattr(place.directory.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) Fail("both take the attribute");
        // A repeated name overwrites the earlier value here just as setxattr with flags 0 does.
        held[name] = value;
    }
    std::vector<std::string> expected;  // the sizes and data, by stream
    for (const auto& [name, value] : held) {
        const std::string prefix = "user.DosStream.", suffix = ":$DATA";
        // The size must be strictly greater, so user.DosStream.:$DATA, with nothing between prefix
        // and suffix, is not a stream.
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
            expected.push_back(value.empty() ? value : value.substr(0, value.size() - 1));
        }
    }
    std::vector<Stream> listed = FileStreams(place.file);
    std::vector<Stream> backup = BackupStreams(place.directory);
    Check(listed.size() == expected.size() && backup.size() == expected.size(), "each stream attribute is one stream");
    std::sort(listed.begin(), listed.end());
    std::sort(backup.begin(), backup.end());
    std::vector<std::string> data;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Check(listed[i].name == backup[i].name && listed[i].size == backup[i].size,
              "the file's list and the directory's backup stream name the same streams");
        // The leading colon and :$DATA make 7 units, so more than 7 means the name itself is not
        // empty.
        Check(listed[i].name.size() > 7 && listed[i].name.starts_with(u":") && listed[i].name.ends_with(u":$DATA"),
              "a stream's name has the system's form");
        // After sorting, equal names stand side by side, so comparing neighbours finds every
        // duplicate.
        Check(i == 0 || listed[i].name != listed[i - 1].name, "no stream is listed twice");
        Check(static_cast<std::size_t>(backup[i].size) == backup[i].data.size(), "a stream's size is its data's");
        data.push_back(backup[i].data);
    }
    // The data is compared as a sorted collection, without tying it to attribute names; equal
    // values still count once for each stream.
    std::sort(data.begin(), data.end());
    std::sort(expected.begin(), expected.end());
    Check(data == expected, "each stream holds its attribute's value less the last byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // The first byte picks the half: even for names, odd for the Samba store. LinuxStoreSeeds
    // writes 0 and 1 accordingly.
    if (in.U8() % 2 == 0) {
        Names(in.Rest());
    } else {
        SambaStore(in);
    }
    return 0;
}
