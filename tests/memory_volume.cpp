/*
 * Plays the Windows calls of the os namespace over a tree of nodes in memory, so that the program
 * runs inside the test process against files, streams and faults laid out beforehand. A test
 * creates a Volume, which becomes the current one, adds nodes and starts a run; the calls reach
 * that volume through Current(), find nodes by LookupWide and keep their progress in a table of
 * open handles. Failures are either codes set on nodes and left in lastError, or exceptions thrown
 * by CheckFailure. The current volume and lastError are plain globals without locking, so one
 * thread and one volume at a time are assumed.
 */
#include "memory_volume.h"

#include "dido.h"
#include "platform/bindings.h"
#include "platform/utf8_codepage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mem {

namespace {

// The volume constructed last; its destructor clears the pointer again.
Volume* current = nullptr;
// Lives outside the volume and is not cleared by a call that succeeds, so it is meaningful only
// right after a failure.
os::DWORD lastError = 0;

// Folds a to z alone: 'a' is 97 and becomes 65, while é and É stay different, unlike in the case
// table of NTFS.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The lengths can be compared first because the folding maps one unit to one unit.
bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) c = FoldAscii(c);
    return text;
}

struct Resolved {
    std::u16string root;                     // "C:" or "\\server\share", upper-cased
    std::vector<std::u16string> components;  // below the root
    bool valid = true;
};

// Keeps empty parts, so that Resolve can tell a doubled or trailing separator: "C:\data\" gives
// "C:", "data" and "". Even empty text yields one part, which is why Resolve may read parts[0]
// unasked.
std::vector<std::u16string> Split(const std::u16string& text) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : text) {
        if (c == u'\\' || c == u'/') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

// Resolves a path as Windows does: long paths literally, others against the
// current directory with "." and ".." taken lexically.
Resolved Resolve(const std::u16string& path, const std::string& currentDirectory) {
    // Example: with the current directory C:\work, "..\data\.\x" becomes the root C: with the
    // components data and x. Whether such a node exists is not asked here; Lookup does that.
    Resolved result;
    std::u16string rest;
    bool literal = false;
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) {
        rest = u"\\\\" + path.substr(8);
        literal = true;
    } else if (path.rfind(u"\\\\?\\", 0) == 0) {
        rest = path.substr(4);
        literal = true;
    } else if (path.rfind(u"\\\\", 0) == 0 || (path.size() >= 2 && path[1] == u':')) {
        rest = path;
    } else if (!path.empty() && (path[0] == u'\\' || path[0] == u'/')) {
        // A path with a leading separator but no drive takes the drive of the current directory,
        // its first two characters.
        rest = Wide(currentDirectory.substr(0, 2)) + path;
    } else {
        rest = Wide(currentDirectory) + u"\\" + path;
    }
    std::vector<std::u16string> parts;
    if (rest.rfind(u"\\\\", 0) == 0) {
        parts = Split(rest.substr(2));
        // A share's root is server and share together; with one part alone there is no root to
        // look up.
        if (parts.size() < 2) return Resolved{{}, {}, false};
        result.root = u"\\\\" + parts[0] + u"\\" + parts[1];
        parts.erase(parts.begin(), parts.begin() + 2);
    } else {
        parts = Split(rest);
        // The first part has to be a drive letter and a colon and nothing more, so a
        // drive-relative path such as C:x is turned down as well.
        if (parts[0].size() != 2 || parts[0][1] != u':') return Resolved{{}, {}, false};
        result.root = parts[0];
        parts.erase(parts.begin());
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::u16string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part.empty()) {
            // A trailing backslash is accepted in either form. A doubled one inside is skipped in
            // an ordinary path but makes a literal path invalid, since literal paths are not
            // tidied.
            if (!last && literal) result.valid = false;
            continue;
        }
        if (literal && (part == u"." || part == u"..")) result.valid = false;
        if (!literal && part == u".") continue;
        if (!literal && part == u"..") {
            // Going up from the root stays at the root: C:\..\x is C:\x.
            if (!result.components.empty()) result.components.pop_back();
            continue;
        }
        result.components.push_back(part);
    }
    return result;
}

// Generated data of a backup stream, with the faults a test chose.
class MemoryBackup : public os::format::BackupStreamWriter {
public:
    // Keeps a reference to the node, not a copy, so the node has to outlive the open handle.
    MemoryBackup(const Node& node, bool security) : node_(node), security_(security) {}

protected:
    // Advances next_ before it looks at the record, so a security record that was not asked for is
    // passed over once and for all.
    bool NextRecord(os::format::BackupRecord& record) override {
        while (next_ < node_.backup.size()) {
            const Record& candidate = node_.backup[next_++];
            if (candidate.security && !security_) continue;
            record = candidate.header;
            // Without a chosen amount the supply is practically endless and the size in the header
            // decides. With a smaller amount, say 5 for a record of 20 bytes, the data runs dry
            // early.
            dataLeft_ = candidate.delivered.value_or(~std::uint64_t{0});
            return true;
        }
        return false;
    }
    // Running dry is not an error here: the call still returns true, with read at 0. The data is
    // zero bytes throughout, as only sizes matter for these records.
    bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) override {
        read = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, dataLeft_));
        std::memset(buffer, 0, read);
        dataLeft_ -= read;
        return true;
    }

private:
    const Node& node_;
    bool security_;
    std::size_t next_ = 0;
    std::uint64_t dataLeft_ = 0;  // of the current record, before its data runs dry
};

// State behind one handle. The kind decides which fields count and which calls accept the handle:
// reads want File or Stream, writes Writer, listings Search. A Token has no node.
struct OpenObject {
    enum Kind { Search, File, Writer, Token, Stream };
    explicit OpenObject(Kind k, Node* n = nullptr, std::size_t p = 0) : kind(k), node(n), position(p) {}
    Kind kind;
    Node* node;
    std::size_t position;  // search: next entry (dots counted); file: read position or backup read count
    // Being a unique_ptr, it makes the object movable but not copyable. It is also the sign that a
    // backup context is open, even when the bytes come from the node's backupBytes.
    std::unique_ptr<MemoryBackup> backup;
    std::size_t backupOffset = 0;  // into the node's backupBytes
    std::size_t backupPiece = 0;
    const StreamData* stream = nullptr;  // a stream's data; null for zeros of streamSize
    std::uint64_t streamSize = 0;
};

}  // namespace

struct Volume::Impl {
    // Keyed by the upper-cased root. The nodes are held by pointer, so their addresses stay put
    // when further roots are added.
    std::map<std::u16string, std::unique_ptr<Node>> roots;
    std::map<std::uintptr_t, OpenObject> handles;
    // Goes up by 4 and is never turned back, so a closed handle is not given out again and its
    // later use is noticed. Raw contexts draw their keys from the same counter.
    std::uintptr_t nextHandle = 0x1000;
    std::map<void*, Node*> rawContexts;  // open raw contexts and their files
    std::u16string cachedPath;  // a long directory path ending in a backslash
    // Null while nothing is cached. It points into the tree, so it has to be dropped before a tree
    // that may have lost nodes is walked again.
    Node* cachedNode = nullptr;

    os::HANDLE Open(OpenObject object) {
        const std::uintptr_t id = nextHandle;
        nextHandle += 4;
        handles.emplace(id, std::move(object));
        ++current->openHandles;
        return reinterpret_cast<os::HANDLE>(id);
    }
    // Null for an unknown or closed handle. The pointer stays good while other handles are opened,
    // because a map does not move its entries.
    OpenObject* Get(os::HANDLE handle) {
        const auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == handles.end() ? nullptr : &it->second;
    }
    bool Close(os::HANDLE handle) {
        const auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == handles.end()) return false;
        // A backup context is released by the abort read alone; closing the
        // handle leaves it counted.
        handles.erase(it);
        --current->openHandles;
        return true;
    }
    // Finds the node or says why not. With C:\data present, C:\data\x leaves parentMissing false,
    // since the last component alone is missing; C:\data\x\y sets it, since x fails with y still
    // to come. LookupWide turns the two into different error codes.
    Node* Lookup(const Resolved& resolved, bool& parentMissing) {
        parentMissing = false;
        // Resolve keeps the root's letters as they were given, so they are folded here to match
        // the keys made by Volume::Root.
        const auto root = roots.find(Upper(resolved.root));
        if (!resolved.valid || root == roots.end()) {
            parentMissing = true;
            return nullptr;
        }
        // A path with no components is the root itself.
        Node* node = root->second.get();
        for (std::size_t i = 0; i < resolved.components.size(); ++i) {
            Node* child = node->Child(resolved.components[i]);
            if (child == nullptr) {
                parentMissing = i + 1 < resolved.components.size();
                return nullptr;
            }
            node = child;
        }
        return node;
    }
};

// --- Nodes -----------------------------------------------------------------

Node* Node::Child(const std::u16string& childName) {
    // Long names are tried on all the children before any short name, so a file really called
    // DATA~1 wins over one that merely has this as its short name. Among equals the one added
    // first is found.
    for (auto& child : children) {
        if (SameName(child->name, childName)) return child.get();
    }
    for (auto& child : children) {
        if (!child->shortName.empty() && SameName(child->shortName, childName)) return child.get();
    }
    return nullptr;
}

Node& Node::Add(const std::string& childName, os::DWORD childAttributes) {
    auto child = std::make_unique<Node>();
    child->name = Wide(childName);
    child->attributes = childAttributes;
    child->parent = this;
    // A file starts with its unnamed main stream of size 0. It has to be the first entry, because
    // MainSize changes index 0.
    if ((childAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0) child->streams.push_back({u"::$DATA", 0, 0});
    children.push_back(std::move(child));
    // The reference stays valid while siblings are added, since the vector holds pointers to the
    // nodes.
    return *children.back();
}

// Adds an entry at each call, even for a name that is already there. The wide name is set
// afterwards and directly, so it takes no detour through UTF-8.
Node& Node::File(const std::u16string& childName) {
    Node& child = Add("", os::FILE_ATTRIBUTE_ARCHIVE);
    child.name = childName;
    return child;
}
Node& Node::File(const std::string& childName) { return File(Wide(childName)); }

Node& Node::Dir(const std::u16string& childName) {
    // Unlike File, this gives back a child that already has the name, which lets Volume::Dir walk
    // down paths that partly exist.
    if (Node* existing = Child(childName)) return *existing;
    Node& child = Add("", os::FILE_ATTRIBUTE_DIRECTORY);
    child.name = childName;
    return child;
}
Node& Node::Dir(const std::string& childName) { return Dir(Wide(childName)); }

Node& Node::Stream(const std::u16string& streamName, std::int64_t size) {
    // A directory's streams become backup records, read through BackupRead; a file's streams go
    // into the list that NtQueryInformationFile writes out. The name is stored in the decorated
    // form in both.
    if (IsDirectory()) {
        backup.push_back({{os::BACKUP_ALTERNATE_DATA, 0, StreamName(streamName), size}, false});
    } else {
        streams.push_back({StreamName(streamName), size, size});
    }
    return *this;
}
Node& Node::Stream(const std::string& streamName, std::int64_t size) { return Stream(Wide(streamName), size); }

Node& Node::Stream(const std::string& streamName, const std::string& data) {
    // The plain overload lists the stream with the length of the data; the bytes are then kept
    // under the same decorated name, by which CreateStreamFileW finds them. A stream listed
    // without bytes reads as zeros.
    Stream(Wide(streamName), static_cast<std::int64_t>(data.size()));
    streamData[StreamName(Wide(streamName))].bytes = data;
    return *this;
}

Node& Node::MainSize(std::int64_t size) {
    // Throws for a node without streams, such as a directory that Dir has made.
    streams.at(0).size = size;
    return *this;
}

// --- Volume ------------------------------------------------------------------

Volume::Volume() : impl(std::make_unique<Impl>()) {
    // A new volume takes over from an older one at once. Drive C: is there from the start, so
    // paths on it resolve without further setup.
    current = this;
    Root("C:");
}

Volume::~Volume() {
    // An older volume destroyed after a newer one was made must not unseat the newer one.
    if (current == this) current = nullptr;
}

Volume& Current() {
    if (current == nullptr) throw std::logic_error("no memory volume");
    return *current;
}

Node& Volume::Root(const std::string& root) {
    const std::u16string key = Upper(Wide(root));
    // The map makes an empty slot on first request, which is then filled; later requests give the
    // same node, whatever the case of the letters.
    auto& node = impl->roots[key];
    if (!node) {
        node = std::make_unique<Node>();
        node->name = key;
        node->attributes = os::FILE_ATTRIBUTE_DIRECTORY;
        // The root of a drive lists no "." and ".." on Windows, so FindEntry is told to leave them
        // out.
        node->dots = false;
    }
    return *node;
}

Node& Volume::Dir(const std::string& path) {
    const Resolved resolved = Resolve(Wide(path), currentDirectory);
    Node* node = &Root(Narrow(resolved.root));
    // Creates whatever is missing on the way down and keeps what is there.
    for (const std::u16string& component : resolved.components) node = &node->Dir(component);
    return *node;
}

Node* Volume::Find(const std::u16string& path) {
    bool parentMissing = false;
    return impl->Lookup(Resolve(path, currentDirectory), parentMissing);
}

// Throws when a rule applies to this call, and otherwise does nothing. An empty match fits any
// argument, and a rule whose times has reached 0 is spent. Example: with skip 2 and times 1 two
// fitting calls pass, the third throws, and the fourth passes again.
void Volume::CheckFailure(const char* operation, const std::u16string& argument) {
    for (FailureRule& rule : failures) {
        if (rule.operation != operation || rule.times == 0) continue;
        if (!rule.match.empty() && rule.match != argument) continue;
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        --rule.times;
        throw std::runtime_error(std::string("injected failure in ") + operation);
    }
}

// Passes the parameters as a ready list with the program's name in front, and no command line, so
// GetCommandLineW answers null in such a run.
RunResult Volume::Run(const std::vector<std::string>& parameters) {
    std::vector<std::string> all = {"dido"};
    all.insert(all.end(), parameters.begin(), parameters.end());
    return Start(std::nullopt, all);
}

// The opposite of Run: the text goes to GetCommandLineW unsplit, and the argument list stays
// empty.
RunResult Volume::RunCommandLine(const std::string& line) { return Start(line, {}); }

RunResult Volume::Start(std::optional<std::string> line, std::vector<std::string> argumentList) {
    commandLine = std::move(line);
    arguments = std::move(argumentList);
    // Only the output and its write count start afresh. Standard error, the counters of open
    // handles and the logs of sizes and privileges go on from the run before.
    out.clear();
    writes = 0;
    impl->cachedNode = nullptr;  // the tree may have changed since the last run
    // Has to be reset before the bindings are made, since the library calls note a fault whenever
    // they find redirection switched off.
    redirectionOff = false;
    redirectionFaults.clear();
    BindStartupEntryPoints();
    const int exitCode = RunProgram();
    return {exitCode, out};
}

std::u16string Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // One unit per byte is enough room: sequences of one to three bytes give one unit, and four
    // bytes give the two units of a surrogate pair. The converter's result then cuts the text to
    // its true length.
    std::u16string result(utf8.size(), u'\0');
    result.resize(static_cast<std::size_t>(os::utf8::ToWide(utf8.data(), static_cast<int>(utf8.size()), result.data(),
                                                            static_cast<int>(result.size()))));
    return result;
}

std::string Narrow(const std::u16string& wide) {
    if (wide.empty()) return {};
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    std::string result(wide.size() * 3, '\0');
    result.resize(static_cast<std::size_t>(os::utf8::FromWide(wide.data(), static_cast<int>(wide.size()), result.data(),
                                                              static_cast<int>(result.size()))));
    return result;
}

// "x" becomes ":x:$DATA", and the empty name becomes "::$DATA", the main stream.
std::u16string StreamName(const std::u16string& name) { return u":" + name + u":$DATA"; }

}  // namespace mem

// --- The system operations -----------------------------------------------------

namespace mem {
namespace {

// A string must not be built from a null pointer, so null counts as empty text.
std::u16string WideText(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Notes a call made with WOW64's redirection in the wrong state.
void OpensPath(const char* operation) {
    // Under redirection a 32-bit program asking for System32 is shown SysWOW64, so calls that open
    // paths are expected with it switched off. The fault is only noted; the call itself goes on.
    if (!Current().redirectionOff) Current().redirectionFaults.push_back(std::string(operation) + " with redirection");
}
void MayLoadLibrary(const char* operation) {
    // The reverse rule: with redirection off, a 32-bit program could be led to the 64-bit library
    // in System32.
    if (Current().redirectionOff) Current().redirectionFaults.push_back(std::string(operation) + " without redirection");
}

// Returns 0, which serves both as FALSE after a cast and as a length of nothing, so callers can
// set the code and return in one expression.
os::DWORD Fail(os::DWORD code) {
    mem::lastError = code;
    return 0;
}

os::HANDLE FailHandle(os::DWORD code) {
    mem::lastError = code;
    return os::INVALID_HANDLE_VALUE;
}

bool IsLongDirectoryPath(const std::u16string& path) {
    // The prefix test comes first and keeps back() from being called on empty text. Only such
    // paths qualify for the cache: they do not depend on the current directory, and a child's path
    // is simply this text plus its name.
    return path.rfind(u"\\\\?\\", 0) == 0 && path.back() == u'\\';
}

Node* LookupWide(const std::u16string& path, os::DWORD& error) {
    auto& impl = *Current().impl;
    // A walk reaches the children of the directory it reached last: a deep
    // tree is then resolved from there, not from its root every time.
    if (impl.cachedNode != nullptr && path.size() >= impl.cachedPath.size() &&
        path.compare(0, impl.cachedPath.size(), impl.cachedPath) == 0) {
        std::u16string rest = path.substr(impl.cachedPath.size());
        if (!rest.empty() && rest.back() == u'\\') rest.pop_back();
        if (rest.empty()) {
            error = 0;
            return impl.cachedNode;
        }
        // The shortcut serves a single name. Deeper paths, and "." or "..", which are invalid in a
        // literal path, go through Resolve.
        if (rest.find_first_of(u"\\/") == std::u16string::npos && rest != u"." && rest != u"..") {
            Node* child = impl.cachedNode->Child(rest);
            error = child != nullptr ? 0 : os::ERROR_FILE_NOT_FOUND;
            // The cache moves down with the walk. A path that lies outside the new directory no
            // longer has its prefix and is resolved from the root again.
            if (child != nullptr && child->IsDirectory() && IsLongDirectoryPath(path)) {
                impl.cachedPath = path;
                impl.cachedNode = child;
            }
            return child;
        }
    }
    bool parentMissing = false;
    Node* node = impl.Lookup(mem::Resolve(path, Current().currentDirectory), parentMissing);
    // Follows the distinction Windows makes: path not found when a directory on the way is missing
    // or the path is invalid, file not found when just the last name is.
    error = node != nullptr ? 0 : parentMissing ? os::ERROR_PATH_NOT_FOUND : os::ERROR_FILE_NOT_FOUND;
    if (node != nullptr && node->IsDirectory() && IsLongDirectoryPath(path)) {
        impl.cachedPath = path;
        impl.cachedNode = node;
    }
    return node;
}

std::string FullPath(const std::string& name) {
    const Resolved resolved = Resolve(Wide(name), Current().currentDirectory);
    std::string full = Narrow(resolved.root);
    for (const std::u16string& component : resolved.components) {
        full += '\\';
        full += Narrow(component);
    }
    // A root keeps its backslash and other paths end without one: "C:\" but "C:\data".
    // SetCurrentDirectoryW compares and stores paths in this form.
    if (resolved.components.empty()) full += "\\";
    return full;
}

os::DWORD CopyOut(const std::string& text, os::DWORD size, char* buffer) {
    // The size convention of Windows: a buffer that is too small gets nothing, and the result
    // counts the closing zero; on success it does not. For "C:\data" a size of 7 returns 8, while
    // a size of 8 copies and returns 7.
    if (text.size() + 1 > size) return static_cast<os::DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<os::DWORD>(text.size());
}

// Takes the name apart from the node, because the entries "." and ".." are filled from the
// directory but bear other names.
void FillFind(const Node& node, const std::u16string& name, os::WIN32_FIND_DATAW* data) {
    *data = os::WIN32_FIND_DATAW{};
    data->dwFileAttributes = node.attributes;
    // A name of 260 units or more fills the whole field, with no zero unit
    // behind it: the caller must not read past the field.
    const std::size_t n = std::min<std::size_t>(name.size(), 260);
    std::memcpy(data->cFileName, name.data(), n * sizeof(char16_t));
    // At most 13 units, so a zero unit remains behind them in the record's field of 14.
    const std::size_t s = std::min<std::size_t>(node.shortName.size(), 13);
    std::memcpy(data->cAlternateFileName, node.shortName.data(), s * sizeof(char16_t));
}

// Fills the find record with entry `position` of a directory ("." and ".."
// first where the directory has them); false past the end.
bool FindEntry(const Node& directory, std::size_t position, os::WIN32_FIND_DATAW* data) {
    // With the dots, positions 0 and 1 are theirs and position 2 is the first child; without them,
    // position 0 is already the first child.
    if (directory.dots) {
        if (position < 2) {
            FillFind(directory, position == 0 ? u"." : u"..", data);
            data->dwFileAttributes = os::FILE_ATTRIBUTE_DIRECTORY;
            return true;
        }
        position -= 2;
    }
    if (position >= directory.children.size()) return false;
    const Node& child = *directory.children[position];
    FillFind(child, child.name, data);
    return true;
}

os::BOOL SYSAPI MemoryFileEncryptionStatusW(const char16_t* path, os::DWORD* status) {
    MayLoadLibrary("FileEncryptionStatusW");
    Current().CheckFailure("FileEncryptionStatusW", WideText(path));
    os::DWORD error = 0;
    Node* node = mem::LookupWide(WideText(path), error);
    // This routine reports failure as FALSE with the code in lastError, whereas the raw routines
    // below return the code itself.
    if (node == nullptr) return static_cast<os::BOOL>(Fail(error));
    *status = node->encrypted ? os::FILE_IS_ENCRYPTED : os::FILE_ENCRYPTABLE;
    return 1;
}

os::DWORD SYSAPI MemoryOpenEncryptedFileRawW(const char16_t* path, std::uint32_t flags, void** context) {
    MayLoadLibrary("OpenEncryptedFileRawW");
    Current().CheckFailure("OpenEncryptedFileRawW", WideText(path));
    os::DWORD error = 0;
    Node* node = mem::LookupWide(WideText(path), error);
    if (node == nullptr) return error;
    // A node without raw data refuses the export, and so does any flag, since 0 asks for an export
    // for reading.
    if (flags != 0 || !node->raw) return os::ERROR_ACCESS_DENIED;
    if (node->raw->openResult != os::ERROR_SUCCESS) return node->raw->openResult;
    // The key merely identifies the context. Coming from the handle counter, it is neither null
    // nor equal to an open handle.
    auto* key = reinterpret_cast<void*>(Current().impl->nextHandle);
    Current().impl->nextHandle += 4;
    Current().impl->rawContexts[key] = node;
    ++Current().openRawContexts;
    *context = key;
    return os::ERROR_SUCCESS;
}

// Plays the whole export to the callback in pieces. The spans are laid out first, so that long
// runs of zeros need no memory beyond one piece.
os::DWORD SYSAPI MemoryReadEncryptedFileRaw(os::PFE_EXPORT_FUNC callback, void* callbackContext, void* context) {
    MayLoadLibrary("ReadEncryptedFileRaw");
    auto& contexts = Current().impl->rawContexts;
    const auto it = contexts.find(context);
    if (it == contexts.end()) return os::ERROR_INVALID_PARAMETER;
    const mem::RawExport& raw = *it->second->raw;
    // The export as spans of `bytes` and runs of zero bytes.
    struct Span {
        std::size_t from;  // in `bytes`; unused for zeros
        std::uint64_t size;
        bool zeros;
    };
    std::vector<Span> spans;
    std::size_t at = 0;
    // Each pair says at which offset in bytes a run of zeros is put in, and how long it is; the
    // offsets must not decrease. Ten bytes with the pair 4 and 100 give spans of 4, 100 and 6,
    // together 110.
    for (const auto& [before, count] : raw.zeros) {
        spans.push_back({at, before - at, false});
        spans.push_back({0, count, true});
        at = before;
    }
    spans.push_back({at, raw.bytes.size() - at, false});
    std::uint64_t size = 0;
    for (const Span& span : spans) size += span.size;

    std::size_t span = 0;
    std::uint64_t within = 0;  // bytes of `spans[span]` delivered
    std::uint64_t offset = 0;
    std::size_t piece = 0;
    while (offset < size) {
        // Checked before a piece is made, so a value of 2 delivers two pieces and then fails, and
        // 0 fails at once.
        if (raw.failAfterPieces && piece == *raw.failAfterPieces) return os::ERROR_IO_DEVICE;
        // The last size in the list repeats: sizes 1 and 8 deliver 1, 8, 8 and so on, the final
        // piece being cut to what remains.
        const std::uint32_t most = raw.pieces.empty() ? 4096 : raw.pieces[std::min(piece, raw.pieces.size() - 1)];
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(most, size - offset));
        // A buffer of exactly the piece: a read past it is caught.
        std::vector<std::uint8_t> copy(n, 0);
        for (std::uint32_t filled = 0; filled < n;) {
            const Span& s = spans[span];
            // A piece can cross several spans, so each turn takes what both the span and the piece
            // still have room for. An empty span takes nothing and is stepped over by the test
            // below.
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.size - within, n - filled));
            if (!s.zeros && take > 0) std::memcpy(copy.data() + filled, raw.bytes.data() + s.from + within, take);
            filled += take;
            within += take;
            if (within == s.size) {
                ++span;
                within = 0;
            }
        }
        // Anything but success from the callback ends the export and becomes the result, so the
        // caller gets its own error code back.
        const os::DWORD result = callback(copy.data(), callbackContext, n);
        if (result != os::ERROR_SUCCESS) return result;
        offset += n;
        ++piece;
    }
    // Some tests want the end announced by a call with a null buffer and length 0; its result is
    // then the result of the export.
    if (raw.endWithEmptyPiece) return callback(nullptr, callbackContext, 0);
    return os::ERROR_SUCCESS;
}

void SYSAPI MemoryCloseEncryptedFileRaw(void* context) {
    MayLoadLibrary("CloseEncryptedFileRaw");
    // The count drops only if the key was really there, so closing a context twice does not spoil
    // it.
    if (Current().impl->rawContexts.erase(context) != 0) --Current().openRawContexts;
}

os::NTSTATUS SYSAPI MemoryNtQueryInformationFile(os::HANDLE handle, os::IO_STATUS_BLOCK* status, void* buffer,
                                                 std::uint32_t length, std::uint32_t informationClass) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::File) return os::STATUS_INVALID_PARAMETER;
    Current().CheckFailure("NtQueryInformationFile", object->node->name);
    // The length is logged before the status and the buffer are looked at, so attempts that fail
    // are in the log too.
    Current().queryBufferSizes.push_back(length);
    if (informationClass != os::FileStreamInformation) return os::STATUS_INVALID_PARAMETER;
    // Statuses are signed, and those that mean an error are negative.
    if (object->node->queryStatus < 0) return object->node->queryStatus;
    // Bytes given by a test replace the generated list. They are delivered whole or not at all: a
    // buffer too small gets the overflow status and stays untouched.
    if (const auto& bytes = object->node->streamInfoBytes) {
        if (bytes->size() > length) return os::STATUS_BUFFER_OVERFLOW;
        if (!bytes->empty()) std::memcpy(buffer, bytes->data(), bytes->size());
        status->Status = os::STATUS_SUCCESS;
        // The reported count may be set apart from the bytes copied, so that a caller can be shown
        // a wrong length.
        status->Information = object->node->streamInfoWritten.value_or(bytes->size());
        return os::STATUS_SUCCESS;
    }
    return os::format::WriteStreamInformation(object->node->streams, buffer, length, status);
}

// The system's codes for the statuses the tests give.
os::DWORD SYSAPI MemoryRtlNtStatusToDosError(os::NTSTATUS status) {
    // The cast makes the negative statuses comparable with the unsigned constants below.
    switch (static_cast<std::uint32_t>(status)) {
        case 0xC0000002u: return os::ERROR_INVALID_FUNCTION;   // STATUS_NOT_IMPLEMENTED
        case 0xC000000Du: return os::ERROR_INVALID_PARAMETER;  // STATUS_INVALID_PARAMETER
        case 0xC0000022u: return os::ERROR_ACCESS_DENIED;      // STATUS_ACCESS_DENIED
        case 0xC0000185u: return os::ERROR_IO_DEVICE;          // STATUS_IO_DEVICE_ERROR
        default: return 317;                                   // ERROR_MR_MID_NOT_FOUND
    }
}

}  // namespace
}  // namespace mem

using mem::Current;
using mem::Narrow;
using mem::Node;
using mem::Wide;

namespace os {

void StartProcess(int, char**) {}

const char16_t* GetCommandLineW() {
    // Static, because the caller is given a bare pointer that has to remain valid after the
    // return; the next call overwrites the text.
    static std::u16string wide;
    const auto& line = Current().commandLine;
    // Null tells that this run was started with an argument list.
    if (!line) return nullptr;
    wide = Wide(*line);
    return wide.c_str();
}

std::vector<std::string> GetArgumentList() { return Current().arguments; }

std::u16string ParameterTextToWide(const std::string& text) { return Wide(text); }

// The test volume is a Windows system: an option's letters decide alone.
bool ParameterIsLinuxPath(const std::u16string&) { return false; }

std::vector<std::string> UsageNotes() { return {}; }

DWORD GetLastError() { return mem::lastError; }

BOOL Wow64DisableWow64FsRedirection(void** old) {
    *old = reinterpret_cast<void*>(static_cast<std::uintptr_t>(Current().redirectionOff));
    // The state before the call has gone into old as 0 or 1, so pairs can be nested: undoing an
    // inner call gets 1 back and leaves redirection off, and undoing the outer one gets 0 and
    // turns it on.
    Current().redirectionOff = true;
    return 1;
}

BOOL Wow64RevertWow64FsRedirection(void* old) {
    Current().redirectionOff = old != nullptr;
    return 1;
}
void SetLastError(DWORD code) { mem::lastError = code; }

HMODULE LoadLibraryA(const char* name) {
    mem::MayLoadLibrary("LoadLibraryA");
    const std::string library = name;
    // The small numbers 1 to 3 stand for the modules and are matched again in GetProcAddress; both
    // places must agree. Names are compared exactly, letter case included.
    if (library == "AdvAPI32.dll") return reinterpret_cast<HMODULE>(1);
    if (library == "ntdll.dll") return reinterpret_cast<HMODULE>(2);
    const auto& missingLibraries = Current().missingLibraries;
    // The list of missing libraries is consulted for this library alone.
    if (library == "bcrypt.dll" && std::find(missingLibraries.begin(), missingLibraries.end(), library) == missingLibraries.end()) {
        return reinterpret_cast<HMODULE>(3);
    }
    mem::lastError = 126;
    return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
    mem::MayLoadLibrary("GetProcAddress");
    const std::string routine = name;
    const auto& missing = Current().missingEntryPoints;
    // Comes before the modules are told apart, so a routine can be withheld from whichever library
    // would have it.
    if (std::find(missing.begin(), missing.end(), routine) != missing.end()) return nullptr;
    if (module == reinterpret_cast<HMODULE>(1)) {
        if (routine == "FileEncryptionStatusW") return EntryPoint<FileEncryptionStatusW_fn>(&mem::MemoryFileEncryptionStatusW);
        if (routine == "OpenEncryptedFileRawW") return EntryPoint<OpenEncryptedFileRawW_fn>(&mem::MemoryOpenEncryptedFileRawW);
        if (routine == "ReadEncryptedFileRaw") return EntryPoint<ReadEncryptedFileRaw_fn>(&mem::MemoryReadEncryptedFileRaw);
        if (routine == "CloseEncryptedFileRaw") return EntryPoint<CloseEncryptedFileRaw_fn>(&mem::MemoryCloseEncryptedFileRaw);
    }
    if (module == reinterpret_cast<HMODULE>(3)) return mem::HashEntryPoint(routine);
    if (module == reinterpret_cast<HMODULE>(2) && routine == "NtQueryInformationFile") {
        return EntryPoint<NtQueryInformationFile_fn>(&mem::MemoryNtQueryInformationFile);
    }
    if (module == reinterpret_cast<HMODULE>(2) && routine == "RtlNtStatusToDosError") {
        return EntryPoint<RtlNtStatusToDosError_fn>(&mem::MemoryRtlNtStatusToDosError);
    }
    return nullptr;
}

// The pseudo handle of Windows, -1. It has no entry in the handle table and is not counted as
// open.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) {
    if (!Current().tokenOpens) return static_cast<BOOL>(mem::Fail(ERROR_ACCESS_DENIED));
    *token = Current().impl->Open(mem::OpenObject(mem::OpenObject::Token));
    return 1;
}

BOOL LookupPrivilegeValueA(const char*, const char* name, LUID* luid) {
    Current().privilegesAsked.push_back(name);
    *luid = LUID{static_cast<DWORD>(Current().privilegesAsked.size()), 0};
    return 1;
}

// Success is reported without looking at the privileges, and lastError stays as it was.
BOOL AdjustTokenPrivileges(HANDLE, BOOL, TOKEN_PRIVILEGES*, DWORD, TOKEN_PRIVILEGES*, DWORD*) { return 1; }

DWORD FormatMessageA(DWORD code, char* buffer, DWORD size) {
    mem::MayLoadLibrary("FormatMessageA");
    static const std::map<DWORD, std::string> texts = {
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
    };
    const auto it = texts.find(code);
    // Fails for a code without a text and for a buffer with no room for the text and its closing
    // zero. The texts end in a line break as those of the system do; the length returned includes
    // the break but not the zero.
    if (it == texts.end() || it->second.size() + 1 > size) return mem::Fail(317);
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return static_cast<DWORD>(it->second.size());
}

bool WriteStandardOutput(const char* data, std::size_t size) {
    mem::Volume& volume = Current();
    // Only writes that succeed are counted, so once the limit is reached this and all later writes
    // of the run fail, and nothing of them gets into out. A limit of 0 fails the first write.
    if (volume.outputFailsAfterWrites && volume.writes >= *volume.outputFailsAfterWrites) return false;
    ++volume.writes;
    volume.out.append(data, size);
    return true;
}

bool FlushStandardOutput() { return !Current().flushFails; }

void WriteStandardError(const char* data, std::size_t size) { Current().err.append(data, size); }

int MultiByteToWideChar(const char* source, int length, char16_t* target, int capacity) {
    // The failure rules see the decoded text. The length must be a real byte count, since -1 for
    // zero-terminated text would turn into a huge size here.
    Current().CheckFailure("MultiByteToWideChar", Wide(std::string(source, static_cast<std::size_t>(length))));
    return utf8::ToWide(source, length, target, capacity);
}

DWORD GetACP() { return Current().codePage; }

int WideCharToMultiByte(const char16_t* source, int length, char* target, int capacity, DWORD flags) {
    Current().CheckFailure("WideCharToMultiByte", std::u16string(source, static_cast<std::size_t>(length)));
    const auto& bestFit = Current().bestFit;
    // With no substitutes set the conversion is plain UTF-8. Otherwise the chosen characters are
    // replaced first, by a question mark if the caller forbids best fit and by their look-alike if
    // not. One unit replaces one, so length stays right for the changed text.
    if (bestFit.empty()) return utf8::FromWide(source, length, target, capacity);
    std::u16string text(source, static_cast<std::size_t>(length));
    for (char16_t& unit : text) {
        const auto it = bestFit.find(unit);
        if (it != bestFit.end()) unit = (flags & WC_NO_BEST_FIT_CHARS) != 0 ? u'?' : static_cast<char16_t>(it->second);
    }
    return utf8::FromWide(text.data(), length, target, capacity);
}

// The volume plays a Windows host: no path but the Windows one.
bool NativePath(std::u16string_view, std::string&) { return false; }

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) {
    const std::u16string wide = Wide(Current().currentDirectory);
    // The same convention as in CopyOut, counted in UTF-16 units.
    if (wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(const char16_t* path) {
    mem::OpensPath("SetCurrentDirectoryW");
    mem::Volume& volume = Current();
    DWORD error = 0;
    Node* node = mem::LookupWide(path, error);
    if (node == nullptr) return static_cast<BOOL>(mem::Fail(error));
    if (!node->IsDirectory()) return static_cast<BOOL>(mem::Fail(ERROR_DIRECTORY));
    const std::string full = mem::FullPath(Narrow(path));
    // The refusal comes after the tests for a missing path and for a file, and compares the full
    // path exactly, without a trailing backslash. The current directory changes only when all of
    // these are passed.
    if (volume.refusedDirectory == full) return static_cast<BOOL>(mem::Fail(ERROR_ACCESS_DENIED));
    volume.currentDirectory = full;
    return 1;
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer) { return mem::CopyOut(mem::FullPath(name), size, buffer); }

BOOL GetVolumeInformationW(const char16_t* root, char16_t*, DWORD, DWORD*, DWORD* maximumComponent, DWORD* flags,
                           char16_t* fileSystem, DWORD fileSystemSize) {
    mem::OpensPath("GetVolumeInformationW");
    const auto& systems = Current().fileSystems;
    // The root has to be spelled just as the test entered it, backslash included, for example
    // "C:\".
    const auto it = systems.find(Narrow(root));
    if (it == systems.end()) return static_cast<BOOL>(mem::Fail(ERROR_PATH_NOT_FOUND));
    if (maximumComponent != nullptr) *maximumComponent = 255;
    if (flags != nullptr) *flags = 0;
    // Cut so that the closing zero still fits, which needs a size of at least 1.
    const std::u16string name = Wide(it->second).substr(0, fileSystemSize - 1);
    std::memcpy(fileSystem, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return 1;
}

BOOL GetDiskFreeSpaceExW(const char16_t*, std::uint64_t* available, std::uint64_t* total, std::uint64_t* free) {
    mem::OpensPath("GetDiskFreeSpaceExW");
    const mem::Volume& volume = Current();
    // The path is not looked at: the whole volume has one set of figures, or none when the query
    // is set to fail.
    if (!volume.diskQueryWorks) return static_cast<BOOL>(mem::Fail(ERROR_PATH_NOT_FOUND));
    *available = volume.diskAvailable;
    *total = volume.diskTotal;
    *free = volume.diskFree;
    return 1;
}

HANDLE FindFirstFileA(const char* name, WIN32_FIND_DATAA* data) {
    mem::OpensPath("FindFirstFileA");
    DWORD error = 0;
    Node* node = mem::LookupWide(Wide(name), error);
    if (node == nullptr) return mem::FailHandle(error);
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes = node->attributes;
    // One byte less than the field is copied into a record already zeroed, so a long name is cut
    // but still ends in a zero.
    std::strncpy(data->cFileName, Narrow(node->name).c_str(), sizeof data->cFileName - 1);
    // The search is for one name, not a pattern, so its position is set past any end and a
    // following FindNextFileW finds no entry.
    return Current().impl->Open(mem::OpenObject(mem::OpenObject::Search, node, ~std::size_t{0}));
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
    mem::OpensPath("FindFirstFileW");
    std::u16string path = mem::WideText(pattern);
    Current().CheckFailure("FindFirstFileW", path);
    // Only a whole directory can be listed. The star is then dropped and the backslash kept, which
    // gives LookupWide the form of path it can cache for the files to come.
    if (path.size() < 2 || path.substr(path.size() - 2) != u"\\*") return mem::FailHandle(ERROR_INVALID_NAME);
    path.resize(path.size() - 1);
    DWORD error = 0;
    Node* node = mem::LookupWide(path, error);
    if (node == nullptr) return mem::FailHandle(error);
    if (!node->IsDirectory()) return mem::FailHandle(ERROR_DIRECTORY);
    if (node->findFirstError) return mem::FailHandle(*node->findFirstError);
    // Happens for an empty directory without dots, such as an empty root; with dots there is
    // always a first entry.
    if (!mem::FindEntry(*node, 0, data)) return mem::FailHandle(ERROR_FILE_NOT_FOUND);
    // Entry 0 has just been delivered, so the search continues at 1.
    return Current().impl->Open(mem::OpenObject(mem::OpenObject::Search, node, 1));
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::Search) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    Current().CheckFailure("FindNextFileW", object->node->name);
    const Node& directory = *object->node;
    const std::size_t dots = directory.dots ? 2 : 0;
    // Children handed out so far, the dots not counted. A fault set at 1 thus lets one child
    // through and fails the next call. The position does not move on a failure, so a repeated call
    // fails alike.
    const std::size_t entries = object->position > dots ? object->position - dots : 0;
    if (directory.findNextError && entries >= directory.findNextError->first) {
        return static_cast<BOOL>(mem::Fail(directory.findNextError->second));
    }
    if (!mem::FindEntry(directory, object->position, data)) return static_cast<BOOL>(mem::Fail(ERROR_NO_MORE_FILES));
    ++object->position;
    return 1;
}

BOOL FindClose(HANDLE handle) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::Search) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    return Current().impl->Close(handle);
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    mem::OpensPath("CreateFileA");
    Current().CheckFailure("CreateFileA", Wide(name));
    DWORD error = 0;
    Node* node = mem::LookupWide(Wide(name), error);
    if ((access & GENERIC_WRITE) != 0) {
        // A file is created only if its name alone is missing; with its directory missing, the
        // error is passed on.
        if (node == nullptr && error == ERROR_FILE_NOT_FOUND &&
            (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)) {
            const std::u16string wide = Wide(name);
            // For a bare name rfind finds nothing and returns the largest value, and adding 1
            // wraps it to 0: the directory part is then empty, which resolves to the current
            // directory, and the whole text is the name.
            const std::size_t slash = wide.rfind(u'\\');
            Node* directory = mem::LookupWide(wide.substr(0, slash + 1), error);
            if (directory == nullptr) return mem::FailHandle(error);
            node = &directory->File(wide.substr(slash + 1));
        }
        if (node == nullptr) return mem::FailHandle(error);
        if (node->IsDirectory()) return mem::FailHandle(ERROR_ACCESS_DENIED);
        // A link is followed unless the caller asks for the link itself.
        if ((node->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
            return mem::FailHandle(ERROR_CANT_RESOLVE_FILENAME);
        }
        // The other dispositions keep the old content, which is overwritten from the start;
        // SetEndOfFile is what cuts off the rest.
        if (disposition == CREATE_ALWAYS) node->content.clear();
        return Current().impl->Open(mem::OpenObject(mem::OpenObject::Writer, node, 0));
    }
    if (node == nullptr) return mem::FailHandle(error);
    // A node's openError is applied to opening for reading, not to the branch for writing above.
    if (node->openError) return mem::FailHandle(*node->openError);
    return Current().impl->Open(mem::OpenObject(mem::OpenObject::File, node, 0));
}

HANDLE CreateFileW(const char16_t* name, DWORD, DWORD, void*, DWORD, DWORD flags, HANDLE) {
    mem::OpensPath("CreateFileW");
    const std::u16string path = mem::WideText(name);
    Current().CheckFailure("CreateFileW", path);
    DWORD error = 0;
    Node* node = mem::LookupWide(path, error);
    if (node == nullptr) return mem::FailHandle(error);
    if (node->openError) return mem::FailHandle(*node->openError);
    // As on Windows, a directory gets a handle only if the caller asks for backup semantics.
    if (node->IsDirectory() && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) return mem::FailHandle(ERROR_ACCESS_DENIED);
    return Current().impl->Open(mem::OpenObject(mem::OpenObject::File, node, 0));
}

HANDLE CreateStreamFileW(const char16_t* name, const char16_t* streamName, DWORD, DWORD flags) {
    mem::OpensPath("CreateStreamFileW");
    const std::u16string path = mem::WideText(name);
    const std::u16string stream = mem::WideText(streamName);
    char hex[16];
    // A space, eight hexadecimal digits and the closing zero take 10 of the 16 bytes. The entry is
    // logged before any failure, so refused opens can be checked as well.
    std::snprintf(hex, sizeof hex, " %08X", static_cast<unsigned>(flags));
    Current().streamsOpened.push_back(mem::Narrow(path) + " " + mem::Narrow(stream) + hex);
    Current().CheckFailure("CreateStreamFileW", path + stream);
    DWORD error = 0;
    Node* node = mem::LookupWide(path, error);
    if (node == nullptr) return mem::FailHandle(error);
    if (node->openError) return mem::FailHandle(*node->openError);
    mem::OpenObject object(mem::OpenObject::Stream, node, 0);
    bool listed = false;
    for (const auto& info : node->streams) {
        // Names must match exactly. The main stream is left out on purpose of the comparison, so
        // asking for it by this name in a file's list does not find it.
        if (info.name == stream && stream != u"::$DATA") {
            listed = true;
            object.streamSize = static_cast<std::uint64_t>(info.size);
        }
    }
    for (const auto& record : node->backup) {
        if (record.header.id == BACKUP_ALTERNATE_DATA && record.header.name == stream) {
            listed = true;
            object.streamSize = static_cast<std::uint64_t>(record.header.size);
        }
    }
    if (!listed) return mem::FailHandle(ERROR_FILE_NOT_FOUND);
    // Being listed is not enough for content: bytes and faults are optional. Without them ReadFile
    // supplies zeros up to the listed size.
    if (const auto data = node->streamData.find(stream); data != node->streamData.end()) {
        if (data->second.openError) return mem::FailHandle(*data->second.openError);
        object.stream = &data->second;
    }
    return Current().impl->Open(std::move(object));
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object != nullptr && object->kind == mem::OpenObject::Stream) {
        Current().streamReadSizes.push_back(size);
        Current().CheckFailure("ReadFile", object->node->name);
        *read = 0;
        const std::uint64_t total = object->stream != nullptr ? object->stream->bytes.size() : object->streamSize;
        // What remains, with no wrap below zero: 10 bytes at position 8 give 2 for a read of 4,
        // and then 0, which with success means the end.
        std::uint64_t n = std::min<std::uint64_t>(size, total - std::min<std::uint64_t>(object->position, total));
        if (object->stream != nullptr && object->stream->readError) {
            const auto [after, code] = *object->stream->readError;
            // A read that would pass the limit fails as a whole, without its first part. With a
            // limit of 100, a read from 64 to 100 succeeds and one from 64 to 128 fails.
            if (object->position + n > after) {
                return static_cast<BOOL>(mem::Fail(code));
            }
        }
        if (object->stream != nullptr) {
            std::memcpy(buffer, object->stream->bytes.data() + object->position, static_cast<std::size_t>(n));
        } else {
            std::memset(buffer, 0, static_cast<std::size_t>(n));
        }
        object->position += static_cast<std::size_t>(n);
        *read = static_cast<DWORD>(n);
        return 1;
    }
    if (object == nullptr || object->kind != mem::OpenObject::File) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    Current().CheckFailure("ReadFile", object->node->name);
    const std::string& content = object->node->content;
    // The smallest of the buffer, the rest of the content and the piece set on the node; the last
    // lets a test force short reads that the caller has to continue.
    const std::size_t n = std::min<std::size_t>({size, content.size() - std::min(object->position, content.size()),
                                                  object->node->readPiece.value_or(size)});
    std::memcpy(buffer, content.data() + object->position, n);
    object->position += n;
    *read = static_cast<DWORD>(n);
    return 1;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* written) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::Writer) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    std::string& content = object->node->content;
    // Writes are numbered from 0 over all files. The chosen one takes half its bytes, 5 of 10, and
    // still reports success, so the caller can tell only from the count written.
    const std::size_t n = Current().shortFileWrite == Current().fileWrites++ ? size / 2 : size;
    // Fills a gap with zero bytes if the content ends before the position. The replacement then
    // overwrites and extends at once: "abcdef" with "XYZ" written at 4 becomes "abcdXYZ".
    content.resize(std::max(content.size(), object->position));
    content.replace(object->position, std::min<std::size_t>(n, content.size() - object->position),
                    static_cast<const char*>(buffer), n);
    object->position += n;
    *written = static_cast<DWORD>(n);
    return 1;
}

BOOL SetEndOfFile(HANDLE handle) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::Writer) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    // Cuts the content at the write position, or extends it with zero bytes if it is shorter.
    object->node->content.resize(object->position);
    return 1;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = object->node->attributes;
    info->nNumberOfLinks = object->node->links;
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    if (!Current().impl->Close(handle)) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    return 1;
}

BOOL BackupRead(HANDLE handle, std::uint8_t* buffer, DWORD size, DWORD* read, BOOL abort, BOOL security, void** context) {
    mem::OpenObject* object = Current().impl->Get(handle);
    if (object == nullptr || object->kind != mem::OpenObject::File) return static_cast<BOOL>(mem::Fail(ERROR_INVALID_HANDLE));
    if (abort) {
        // The abort call is the one that gives up the context and lowers the count. Without a
        // context it does nothing but clear the caller's pointer.
        if (object->backup) {
            object->backup.reset();
            --Current().openBackupContexts;
        }
        *context = nullptr;
        return 1;
    }
    Current().backupReadSizes.push_back(size);
    Current().CheckFailure("BackupRead", object->node->name);
    const auto& fault = object->node->backupFault;
    // Counts calls, not bytes, and counts failing ones too, so a fault passes after its number of
    // reads: with read 2 and reads 3, calls 2, 3 and 4 counted from 0 are hit and call 5 goes on.
    const std::size_t at = object->position++;
    // The first comparison guards the subtraction, which would wrap for earlier calls.
    if (fault && at >= fault->read && at - fault->read < fault->reads) {
        *read = 0;
        // Success with no bytes looks to the caller like the end of the backup data.
        if (fault->deliversNothing) return 1;
        return static_cast<BOOL>(mem::Fail(ERROR_IO_DEVICE));
    }
    if (!object->backup) {
        // Made by the first read that meets no fault, and the security choice of that call holds
        // for the rest. The pointer handed out is only a token: later reads find their state
        // through the handle.
        object->backup = std::make_unique<mem::MemoryBackup>(*object->node, security != 0);
        ++Current().openBackupContexts;
        *context = object->backup.get();
    }
    BOOL result;
    // Bytes given by a test are delivered as they are, in place of generated records, in pieces
    // whose last size repeats. The caller's size also bounds each piece, and at the end 0 bytes
    // are read with success.
    if (const auto& bytes = object->node->backupBytes) {
        const auto& pieces = object->node->backupPieces;
        const DWORD piece = pieces.empty() ? size : pieces[std::min(object->backupPiece++, pieces.size() - 1)];
        const std::size_t n = std::min<std::size_t>({size, piece, bytes->size() - object->backupOffset});
        if (n > 0) std::memcpy(buffer, bytes->data() + object->backupOffset, n);
        object->backupOffset += n;
        *read = static_cast<DWORD>(n);
        result = 1;
    } else {
        result = object->backup->Read(buffer, size, read);
    }
    if (result) Current().backupBytesDelivered += *read;
    return result;
}

}  // namespace os
