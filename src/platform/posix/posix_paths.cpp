// Paths: Windows path forms on the Linux tree, the emulated current
// directory, and the chain of cached directory descriptors through which
// every path is opened.
//
// The Linux root is drive Z:. Z:\a\b and \\?\Z:\a\b name /a/b; \a\b and /a/b
// name it on the current drive; a\b, ..\b and Z:b start at the current
// directory, which the backend keeps itself (the process never changes its
// own). In these forms / and \ both separate, empty and "." components are
// dropped and ".." goes up one level, by the text alone, as Windows does. A
// \\?\ path is taken as it stands: only \ separates, and an empty, "." or
// ".." component is an invalid name. Other drives do not exist
// (ERROR_PATH_NOT_FOUND), nor do network paths (ERROR_BAD_NETPATH).
//
// Linux limits a path handed to the kernel to PATH_MAX bytes; Windows long
// paths reach 32767 units. So no full path is ever handed over: each
// component is opened with openat() from the descriptor of its parent, and
// the descriptors of the directories last reached are kept, so that the next
// path mostly starts where the last one ended.
#include "posix_backend.h"

#include "../image/image_backend.h"
#include "../utf8_codepage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace posix {

namespace {

LinuxPath CurrentDirectory;
bool CurrentDirectoryKnown = false;

bool IsSeparator(char16_t unit, bool longForm) { return unit == u'\\' || (!longForm && unit == u'/'); }

bool IsDriveLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

bool IsDriveZ(char16_t unit) { return unit == u'z' || unit == u'Z'; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t unit = text[i];
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
        if (unit != prefix[i]) return false;
    }
    return true;
}

// The cached chain: the directory last reached and the directories above
// it, each with its descriptor where one is kept. Descriptors are kept for
// the deepest Window levels and for every Window-th level above, so that a
// walk back up reopens at most Window levels at a time while a path of any
// depth holds a bounded number of descriptors.
class DirectoryChain {
public:
    int Open(const LinuxPath& path, std::size_t count);
    // Closes every descriptor of the chain but keep and the root's.
    void Release(int keep);

private:
    static constexpr std::size_t Window = 64;
    struct Level {
        std::uint32_t end;  // end of its component in bytes_
        UniqueFd fd;
    };
    void Trim(std::size_t level);

    UniqueFd root_;
    std::string bytes_;  // the chain's path, as LinuxPath::bytes
    std::vector<Level> levels_;
};

void DirectoryChain::Trim(std::size_t level) {
    if (level >= Window) {
        const std::size_t old = level - Window;
        if ((old + 1) % Window != 0) levels_[old].fd.Reset();
    }
}

void DirectoryChain::Release(int keep) {
    for (Level& level : levels_) {
        if (level.fd.Get() != keep) level.fd.Reset();
    }
}

int DirectoryChain::Open(const LinuxPath& path, std::size_t count) {
    if (!root_.Valid()) {
        root_.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root_.Valid()) return -1;
    }
    // The levels the chain shares with the path: those whose components end
    // where the path's do, mostly with all their bytes the same (one
    // comparison); else up to the first component that differs.
    std::size_t shared = 0;
    while (shared < count && shared < levels_.size() && levels_[shared].end == path.ends[shared]) ++shared;
    if (shared > 0 && std::memcmp(bytes_.data(), path.bytes.data(), levels_[shared - 1].end) != 0) {
        std::size_t same = 0;
        for (std::size_t start = 0; same < shared; start = levels_[same++].end) {
            if (std::memcmp(bytes_.data() + start, path.bytes.data() + start, levels_[same].end - start) != 0) break;
        }
        shared = same;
    }
    levels_.resize(shared);
    bytes_.resize(shared == 0 ? 0 : levels_[shared - 1].end);
    if (count == 0) return root_.Get();

    std::size_t next = shared;  // first level to open
    while (next > 0 && !levels_[next - 1].fd.Valid()) --next;
    if (next == count) return levels_[count - 1].fd.Get();
    int parent = next == 0 ? root_.Get() : levels_[next - 1].fd.Get();
    for (std::size_t level = next; level < count; ++level) {
        const std::string name = ComponentString(path, level);
        UniqueFd fd(OpenAt(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid()) return -1;
        parent = fd.Get();
        if (level < levels_.size()) {
            levels_[level].fd = std::move(fd);
        } else {
            if (level > 0) bytes_ += '/';
            bytes_ += name;
            levels_.push_back(Level{path.ends[level], std::move(fd)});
        }
        Trim(level);
    }
    return parent;
}

DirectoryChain Chain;

// The Windows form of an absolute path: Z:\ and the components.
std::u16string WindowsForm(const LinuxPath& path, bool trailingSeparator) {
    std::u16string text = u"Z:\\";
    for (std::size_t i = 0; i < path.Count(); ++i) {
        if (i > 0) text += u'\\';
        NameToWindows(path.Component(i), text);
    }
    if (trailingSeparator && path.Count() > 0) text += u'\\';
    return text;
}

std::string WideToNarrow(const std::u16string& text) {
    const int length = static_cast<int>(text.size());
    const int size = length == 0 ? 0 : utf8::FromWide(text.data(), length, nullptr, 0);
    std::string result(static_cast<std::size_t>(size), '\0');
    if (size > 0) utf8::FromWide(text.data(), length, result.data(), size);
    return result;
}

// Windows' way of returning text: the length without the zero when it fits,
// else the size needed with the zero.
DWORD CopyOut(const std::string& text, DWORD size, char* buffer) {
    if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace

std::string_view LinuxPath::Component(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends[i - 1] + 1;
    return std::string_view(bytes).substr(start, ends[i] - start);
}

void LinuxPath::Append(std::string_view component) {
    if (!ends.empty()) bytes += '/';
    bytes += component;
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
}

void LinuxPath::Pop() {
    if (ends.empty()) return;
    ends.pop_back();
    bytes.resize(ends.empty() ? 0 : ends.back());
}

std::string ComponentString(const LinuxPath& path, std::size_t i) { return std::string(path.Component(i)); }

std::u16string NarrowToWide(const char* text) {
    if (text == nullptr) return {};
    const int length = static_cast<int>(std::strlen(text));
    const int size = length == 0 ? 0 : utf8::ToWide(text, length, nullptr, 0);
    std::u16string result(static_cast<std::size_t>(size), u'\0');
    if (size > 0) utf8::ToWide(text, length, result.data(), size);
    return result;
}

DWORD ParsePath(std::u16string_view path, LinuxPath& out, bool pattern) {
    out = LinuxPath{};
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    std::size_t i = 0;
    bool longForm = false;
    bool relative = false;
    if (path.substr(0, 4) == u"\\\\?\\") {
        longForm = true;
        i = 4;
        const std::u16string_view rest = path.substr(i);
        if (StartsWithNoCase(rest, u"UNC") && (rest.size() == 3 || rest[3] == u'\\')) return ERROR_BAD_NETPATH;
        if (rest.size() < 2 || !IsDriveLetter(rest[0]) || rest[1] != u':') return ERROR_PATH_NOT_FOUND;
        if (!IsDriveZ(rest[0])) return ERROR_PATH_NOT_FOUND;
        i += 2;
        if (i < path.size() && path[i] != u'\\') return ERROR_INVALID_NAME;
    } else if (path.size() >= 2 && IsSeparator(path[0], false) && IsSeparator(path[1], false)) {
        return ERROR_BAD_NETPATH;
    } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
        if (!IsDriveZ(path[0])) return ERROR_PATH_NOT_FOUND;
        i = 2;
        relative = i == path.size() || !IsSeparator(path[i], false);
    } else {
        relative = !IsSeparator(path[0], false);
    }
    if (relative) {
        if (!CurrentDirectoryKnown) return ERROR_PATH_NOT_FOUND;
        out.bytes = CurrentDirectory.bytes;
        out.ends = CurrentDirectory.ends;
    }

    std::string name;
    while (i < path.size()) {
        if (IsSeparator(path[i], longForm)) ++i;
        if (i >= path.size()) {
            out.trailingSeparator = true;
            break;
        }
        std::size_t end = i;
        while (end < path.size() && !IsSeparator(path[end], longForm)) ++end;
        const std::u16string_view raw = path.substr(i, end - i);
        const bool last = end == path.size();
        i = end;
        if (raw.empty() || raw == u"." || raw == u"..") {
            if (longForm) return ERROR_INVALID_NAME;
            if (raw == u"..") out.Pop();
            continue;
        }
        if (pattern && last && raw == u"*") {
            out.wildcard = true;
            break;
        }
        name.clear();
        if (!NameToLinux(raw, name)) return ERROR_INVALID_NAME;
        out.Append(name);
    }
    return ERROR_SUCCESS;
}

int OpenDirectory(const LinuxPath& path, std::size_t count) { return Chain.Open(path, count); }

void GiveBackSpareDescriptors(int keep) {
    Chain.Release(keep);
    CloseIdleListings(keep);
}

int OpenAt(int directory, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(directory, name, flags, mode);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    GiveBackSpareDescriptors(directory);
    return ::openat(directory, name, flags, mode);
}

void InitCurrentDirectory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 24)) return;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    if (buffer.empty() || buffer[0] != '/') return;
    CurrentDirectory = LinuxPath{};
    std::size_t i = 1;
    while (i < buffer.size()) {
        std::size_t end = buffer.find('/', i);
        if (end == std::string::npos) end = buffer.size();
        if (end > i) CurrentDirectory.Append(std::string_view(buffer).substr(i, end - i));
        i = end + 1;
    }
    CurrentDirectoryKnown = true;
}

}  // namespace posix

using namespace posix;

bool NativePath(std::u16string_view windowsPath, std::string& native) {
    LinuxPath path;
    if (ParsePath(windowsPath, path, true) != ERROR_SUCCESS) return false;
    native = "/" + path.bytes;
    if (path.wildcard) native += path.Count() > 0 ? "/*" : "*";
    if (path.trailingSeparator && path.Count() > 0) native += '/';
    return true;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, char16_t* lpBuffer) {
    if (!CurrentDirectoryKnown) {
        if (lpBuffer != nullptr && nBufferLength > 0) lpBuffer[0] = u'\0';
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string text = WindowsForm(CurrentDirectory, false);
    if (lpBuffer == nullptr || nBufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(lpBuffer, text.data(), text.size() * sizeof(char16_t));
    lpBuffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

BOOL SetCurrentDirectoryW(const char16_t* lpPathName) {
    LinuxPath path;
    const DWORD error = ParsePath(lpPathName != nullptr ? lpPathName : u"", path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    bool reached = true;
    if (path.Count() > 0 && OpenDirectory(path, path.Count() - 1) < 0) {
        SetLastError(PathErrorFromErrno(errno));
        reached = false;
    }
    if (reached) {
        const int directory = OpenDirectory(path, path.Count());
        if (directory < 0) {
            SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
            reached = false;
        } else {
            // A current directory is one that can be entered: a look-up inside it
            // needs the right to search it, which O_PATH alone does not ask for.
            UniqueFd entered(OpenAt(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!entered.Valid()) {
                SetLastError(ErrorFromErrno(errno));
                return 0;
            }
        }
    }
    // A path that runs through a disk image goes on inside its volume.
    bool inImage = false;
    if (!reached && !image::SetCurrentDirectory(path, inImage)) return 0;
    path.trailingSeparator = false;
    CurrentDirectory = std::move(path);
    CurrentDirectoryKnown = true;
    return 1;
}

bool ParameterIsLinuxPath(const std::u16string& parameter) {
    if (parameter.empty() || parameter[0] != u'/') return false;
    if (parameter.find(u'/', 1) != std::u16string::npos) return true;
    std::string name;
    if (!NameToLinux(std::u16string_view(parameter).substr(1), name)) return false;
    struct stat status;
    return ::stat(("/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> UsageNotes() {
    return {
        "  On Linux a Directory that begins like an option (/srv/share, /var/log,",
        "  /sys) is that directory when it holds a second \"/\" or names one that",
        "  exists; an option spelled as above (/S, /Sub, /Subdirectories) stays",
        "  an option, and /P and /X take the rest as their value.",
    };
}

DWORD GetFullPathNameA(const char* lpFileName, DWORD nBufferLength, char* lpBuffer) {
    LinuxPath path;
    const DWORD error = ParsePath(NarrowToWide(lpFileName), path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return CopyOut(WideToNarrow(WindowsForm(path, path.trailingSeparator)), nBufferLength, lpBuffer);
}

}  // namespace os
