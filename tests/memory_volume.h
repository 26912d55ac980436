// An in-memory volume that plays every system operation DIDO calls, with
// whatever result a test asks for. Tests describe a tree of nodes, set the
// command line and the current directory, run the program and compare the
// whole report.
#pragma once

#include "platform/platform.h"
#include "platform/stream_formats.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mem {

// A backup record of a directory; security records are delivered only when
// security is asked for. Data bytes are generated as they are read.
struct Record {
    os::format::BackupRecord header;
    bool security = false;
    std::optional<std::uint64_t> delivered{};  // the data runs dry after this many bytes; all of it when unset
};

// A raw export and how the export routine delivers it.
struct RawExport {
    std::vector<std::uint8_t> bytes;
    // Runs of zero bytes delivered among `bytes`, each before the byte at its
    // offset, in the order of the offsets: exports of many GiB whose data is
    // not held.
    std::vector<std::pair<std::size_t, std::uint64_t>> zeros;
    std::vector<std::uint32_t> pieces;  // piece sizes; the rest goes in pieces of the last size
    bool endWithEmptyPiece = true;
    std::optional<std::size_t> failAfterPieces;  // the routine fails after this many pieces
    os::DWORD openResult = os::ERROR_SUCCESS;
};

// The data of a named stream, where a test gives it; a stream without it
// reads as its listed size of zero bytes.
struct StreamData {
    std::string bytes;
    std::optional<os::DWORD> openError;  // CreateStreamFileW fails with it
    std::optional<std::pair<std::size_t, os::DWORD>> readError;  // after n bytes, ReadFile fails with it
};

struct Node {
    std::u16string name;
    std::u16string shortName;
    os::DWORD attributes = os::FILE_ATTRIBUTE_ARCHIVE;
    std::vector<os::format::StreamInfo> streams;  // files: the stream list, ::$DATA first
    std::vector<Record> backup;                   // directories: the backup stream
    // Served instead of `backup`, as they stand: each read delivers at most
    // the next of `backupPieces` (the last size for the rest; none: as asked).
    std::optional<std::vector<std::uint8_t>> backupBytes;
    std::vector<os::DWORD> backupPieces;
    std::optional<os::DWORD> openError;           // CreateFileW fails with it
    os::NTSTATUS queryStatus = os::STATUS_SUCCESS;
    std::optional<std::vector<std::uint8_t>> streamInfoBytes;  // answered instead of `streams`, as they stand
    std::optional<std::uintptr_t> streamInfoWritten;  // with streamInfoBytes: the Information reported
    bool encrypted = false;
    std::optional<RawExport> raw;
    std::map<std::u16string, StreamData> streamData;  // by stream name (":name:$DATA")
    std::string content;  // files opened through CreateFileA (parameter files, dumps)
    std::optional<os::DWORD> readPiece;  // ReadFile delivers at most this many bytes
    struct BackupFault {
        std::size_t read;  // from this BackupRead call on (aborts not counted)
        bool deliversNothing;  // the read succeeds with 0 bytes instead of failing
        std::size_t reads = ~std::size_t{0};  // the number of reads that fail; the rest go on where they were
    };
    std::optional<BackupFault> backupFault;
    std::optional<os::DWORD> findFirstError;  // FindFirstFileW on this directory fails
    std::optional<std::pair<std::size_t, os::DWORD>> findNextError;  // after n entries, FindNextFileW fails
    bool dots = true;  // the search returns "." and ".." first
    std::uint32_t links = 1;
    std::vector<std::unique_ptr<Node>> children;  // in search order
    Node* parent = nullptr;

    bool IsDirectory() const { return (attributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0; }

    // Builders; each returns the node it made or changed.
    Node& File(const std::u16string& childName);
    Node& File(const std::string& childName);
    Node& Dir(const std::u16string& childName);
    Node& Dir(const std::string& childName);
    Node& Stream(const std::u16string& streamName, std::int64_t size);  // a named stream of a file or directory
    Node& Stream(const std::string& streamName, std::int64_t size);
    Node& Stream(const std::string& streamName, const std::string& data);  // with its data
    Node& MainSize(std::int64_t size);                                 // the size of a file's ::$DATA
    Node& Add(const std::string& childName, os::DWORD attributes);     // any entry
    Node* Child(const std::u16string& childName);
};

// One failure to throw: at the operation named, when its path or text
// argument equals `match` (or always, when match is empty), after `skip`
// matching calls passed.
struct FailureRule {
    std::string operation;
    std::u16string match;
    int skip = 0;
    int times = 1;
};

struct RunResult {
    int exitCode = 0;
    std::string out;
};

class Volume {
public:
    Volume();  // becomes the volume the system operations reach
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // A drive ("C:") or share ("\\server\share") root; made on first use.
    Node& Root(const std::string& root);
    // A directory by its full 8-bit path, made with its parents as needed.
    Node& Dir(const std::string& path);
    Node* Find(const std::u16string& path);  // any path form; null when missing

    // Runs the program with the parameters after the program's name.
    RunResult Run(const std::vector<std::string>& parameters);
    // Runs the program on a Windows command line, the program's name included.
    RunResult RunCommandLine(const std::string& commandLine);

    // --- what the system answers ---
    std::string currentDirectory = "C:\\";
    std::map<std::string, std::string> fileSystems{{"C:\\", "NTFS"}};  // by root; missing = query fails
    bool diskQueryWorks = true;
    std::uint64_t diskAvailable = 1000, diskTotal = 5000, diskFree = 1000;
    std::vector<std::string> missingEntryPoints;  // names GetProcAddress does not find
    std::vector<std::string> missingLibraries;    // names LoadLibraryA does not find
    bool tokenOpens = true;
    std::optional<std::string> refusedDirectory;  // SetCurrentDirectoryW to this full path fails
    std::optional<std::size_t> outputFailsAfterWrites;  // standard output fails from this write on
    bool flushFails = false;                            // the last write of what standard output kept fails
    os::DWORD codePage = os::CP_UTF8;  // what GetACP answers; the conversions stay UTF-8
    // Characters the code page lacks and best-fits: the conversion without flags
    // gives the character here, with WC_NO_BEST_FIT_CHARS the default "?".
    std::map<char16_t, char> bestFit;
    std::optional<std::size_t> shortFileWrite;  // this WriteFile call (from 0) stores only half its bytes
    std::vector<FailureRule> failures;
    bool redirectionOff = false;  // WOW64's file-system redirection, as the program left it

    // --- what the program did ---
    std::string out;
    std::string err;
    std::vector<std::string> privilegesAsked;
    std::vector<os::DWORD> backupReadSizes;  // nNumberOfBytesToRead of every non-abort BackupRead
    std::vector<std::string> streamsOpened;  // by CreateStreamFileW: path and stream name, with its flags in hex
    std::vector<os::DWORD> streamReadSizes;  // nNumberOfBytesToRead of every ReadFile of a stream
    std::uint64_t backupBytesDelivered = 0;  // by every successful non-abort BackupRead
    std::vector<std::uint32_t> queryBufferSizes;
    int openHandles = 0;
    int openBackupContexts = 0;  // taken by a BackupRead and not released by its abort read
    int openRawContexts = 0;
    // Calls made with the redirection in the wrong state: a call that opens a
    // path with it on, or one that may load a DLL with it off.
    std::vector<std::string> redirectionFaults;

    // Internals reached by the operations.
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::optional<std::string> commandLine;
    std::vector<std::string> arguments;
    std::size_t writes = 0;
    std::size_t fileWrites = 0;
    RunResult Start(std::optional<std::string> line, std::vector<std::string> argumentList);
    void CheckFailure(const char* operation, const std::u16string& argument);
};

Volume& Current();

std::u16string Wide(const std::string& utf8);
std::string Narrow(const std::u16string& wide);

// The CNG routine of this name, from the test build's hashing library; null
// where the build has none.
void* HashEntryPoint(const std::string& routine);

// Stream name in the system's form: ":name:$DATA".
std::u16string StreamName(const std::u16string& name);

}  // namespace mem
