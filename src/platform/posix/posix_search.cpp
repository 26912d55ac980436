// Directory search over readdir().
//
// A pattern ending in "\*" lists the directory, "." and ".." included, in the
// order readdir() gives; any other pattern looks up that one name. The
// attributes come from the entry's type, with one fstatat() only where the
// file system does not tell the type or the entry is a symbolic link: a link
// is FILE_ATTRIBUTE_REPARSE_POINT, together with FILE_ATTRIBUTE_DIRECTORY
// when it points to a directory. There are no short names, and sizes and
// times are not filled in.
//
// cFileName holds 259 units. A Linux name never needs more (its units are no
// more than its bytes, at most 255); a file system that gives a longer one
// has it cut to 258 units followed by a lone high surrogate, which no Linux
// name converts to, so that opening the entry fails with ERROR_INVALID_NAME
// instead of reaching another object.
#include "posix_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace os {

namespace posix {

namespace {

constexpr std::size_t NameCapacity = 259;  // units of cFileName before its zero
constexpr char16_t CutMark = 0xD800;

struct SearchObject final : Object {
    SearchObject() : Object(Kind::Search) {}
    ~SearchObject() override {
        if (directory != nullptr) ::closedir(directory);
    }
    DIR* directory = nullptr;  // null for the lookup of one name
};

SearchObject* AsSearch(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    Object* object = static_cast<Object*>(handle);
    return object->kind == Object::Kind::Search ? static_cast<SearchObject*>(object) : nullptr;
}

DWORD EntryAttributes(int directory, const char* name, unsigned char type) {
    if (type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
    if (type != DT_LNK && type != DT_UNKNOWN) return FILE_ATTRIBUTE_ARCHIVE;
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) < 0) return FILE_ATTRIBUTE_ARCHIVE;
        if (!S_ISLNK(info.st_mode)) return AttributesOf(info.st_mode);
    }
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    if (::fstatat(directory, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
}

void FillName(std::string_view name, char16_t (&target)[260]) {
    std::u16string wide;
    NameToWindows(name, wide);
    if (wide.size() > NameCapacity) {
        std::size_t keep = NameCapacity - 1;
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;  // not half a pair
        wide.resize(keep);
        wide += CutMark;
    }
    std::memcpy(target, wide.data(), wide.size() * sizeof(char16_t));
    target[wide.size()] = 0;
}

void FillEntry(int directory, const char* name, unsigned char type, WIN32_FIND_DATAW& data) {
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = EntryAttributes(directory, name, type);
    FillName(name, data.cFileName);
}

// The next entry of a listing; false at its end (ERROR_NO_MORE_FILES) or on
// a failure (its code).
bool NextEntry(SearchObject& search, WIN32_FIND_DATAW& data) {
    errno = 0;
    const dirent* entry = ::readdir(search.directory);
    if (entry == nullptr) {
        SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : ErrorFromErrno(errno));
        return false;
    }
    FillEntry(::dirfd(search.directory), entry->d_name, entry->d_type, data);
    return true;
}

HANDLE StartListing(const LinuxPath& path, WIN32_FIND_DATAW& data) {
    const int directory = OpenDirectory(path, path.Count());
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    UniqueFd fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto search = std::make_unique<SearchObject>();
    if (fd.Valid()) search->directory = ::fdopendir(fd.Get());
    if (search->directory == nullptr) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    fd.Release();
    if (!NextEntry(*search, data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<Object*>(search.release());
}

// The lookup of one name: fills the attributes and returns the Linux name.
bool LookUp(const LinuxPath& path, DWORD& attributes, struct stat& info, std::string& name) {
    if (path.Count() == 0 || path.trailingSeparator) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const int directory = OpenDirectory(path, path.Count() - 1);
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return false;
    }
    name = ComponentString(path, path.Count() - 1);
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
        FailFromErrno();
        return false;
    }
    attributes = EntryAttributes(directory, name.c_str(), S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG);
    return true;
}

}  // namespace

}  // namespace posix

using namespace posix;

HANDLE FindFirstFileW(const char16_t* lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    LinuxPath path;
    const DWORD error = ParsePath(lpFileName != nullptr ? std::u16string_view(lpFileName) : std::u16string_view(), path, true);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (path.wildcard) return StartListing(path, *lpFindFileData);
    DWORD attributes = 0;
    struct stat info {};
    std::string name;
    if (!LookUp(path, attributes, info, name)) return INVALID_HANDLE_VALUE;
    *lpFindFileData = WIN32_FIND_DATAW{};
    lpFindFileData->dwFileAttributes = attributes;
    FillName(name, lpFindFileData->cFileName);
    return static_cast<Object*>(new SearchObject);
}

HANDLE FindFirstFileA(const char* lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    LinuxPath path;
    const DWORD error = ParsePath(NarrowToWide(lpFileName), path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    DWORD attributes = 0;
    struct stat info {};
    std::string name;
    if (!LookUp(path, attributes, info, name)) return INVALID_HANDLE_VALUE;
    *lpFindFileData = WIN32_FIND_DATAA{};
    lpFindFileData->dwFileAttributes = attributes;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    lpFindFileData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    lpFindFileData->nFileSizeLow = static_cast<DWORD>(size);
    lpFindFileData->ftLastWriteTime = FileTimeOf(info.st_mtim);
    std::u16string wide;
    NameToWindows(name, wide);
    // The 8-bit name, cut at a character's end where it needs more than 259 bytes.
    for (std::size_t units = wide.size(); units > 0; --units) {
        const int length = WideCharToMultiByte(wide.data(), static_cast<int>(units), lpFindFileData->cFileName,
                                               sizeof lpFindFileData->cFileName - 1);
        if (length > 0) break;
    }
    return static_cast<Object*>(new SearchObject);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    SearchObject* search = AsSearch(hFindFile);
    if (search == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (search->directory == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    return NextEntry(*search, *lpFindFileData) ? 1 : 0;
}

BOOL FindClose(HANDLE hFindFile) {
    SearchObject* search = AsSearch(hFindFile);
    if (search == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete search;
    return 1;
}

}  // namespace os
