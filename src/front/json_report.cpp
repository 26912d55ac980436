// The report for tools (/J): JSON Lines, one object per line, UTF-8, each
// line ended by LF. The objects are the text report's lines, in its order:
// a run object in place of the banner, then one object for each message,
// "Checking" line, stream, error line, and the summary (docs: README,
// schema/report.schema.json).
//
// Paths and names are given as the system stores them, in UTF-16: every
// character exactly, never converted to the code page. JSON text is UTF-8,
// which cannot hold a unit that is no character (a lone surrogate, as an
// NTFS name may hold, and as the Linux build carries a byte that is not
// UTF-8: U+DC80 + the byte); such a unit is written as the JSON escape of the
// unit (\udc80), which JSON allows and which a parser reads back as that unit.
// The escaping itself is the JSON library's: each run of characters that are
// not printable ASCII, between such units, is handed to it whole. Printable
// ASCII, most of every path, is written here as it stands, a quote and a
// backslash each after a backslash, which is JSON's only form for those two.
// What needs no escaping is written as it stands: the members' names and
// DIDO's own words (types, owners, what failed), plain ASCII, and numbers.
#include "dido.h"
#include "platform/platform.h"
#include "platform/utf8_codepage.h"
#include "report.h"
#include "streams/stream_contents.h"
#include "wide_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

using nlohmann::json;

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The library's serializer for JSON strings, made once: json::dump makes a
// new one, with its buffers, for every value, which costs more than the
// escaping of a name.
class Escaper {
public:
    // The JSON string of UTF-8 text, its quotes left out, appended to out.
    void Append(std::string& out, std::string& characters) {
        value_.get_ref<std::string&>().swap(characters);
        escaped_.clear();
        serializer_.dump(value_, false, false, 0);
        out.append(escaped_, 1, escaped_.size() - 2);
    }

private:
    std::string escaped_;
    json value_ = "";
    nlohmann::detail::serializer<json> serializer_{nlohmann::detail::output_adapter<char>(escaped_), ' '};
};

// Wide text as the inside of a JSON string, exact (see above). The text of
// wide text cut beside an ASCII character is that of its two pieces.
void AppendEscaped(std::string& out, std::u16string_view text) {
    static Escaper escaper;
    static std::string characters;  // the run at hand, its room kept for the next
    characters.clear();
    const auto handOver = [&] {
        if (characters.empty()) return;
        escaper.Append(out, characters);
        characters.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0x20 && cp < 0x80) {
            handOver();
            if (cp == u'"' || cp == u'\\') out += '\\';
            out += static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(cp)) {
            handOver();
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
            continue;
        }
        unsigned char bytes[4];
        const int count = os::utf8::EncodeSequence(cp, bytes);
        characters.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    }
    handOver();
}

// Wide text as a JSON string.
void AppendString(std::string& out, std::u16string_view text) {
    out += '"';
    AppendEscaped(out, text);
    out += '"';
}

// The JSON strings of the path last asked for and of the host's form of it
// (os::NativePath, where there is one), kept with where the text of each of
// the path's separators ends in both: a walk's next path mostly shares the
// last one's directories, whose texts are taken as they stand, and only the
// rest is made. The host names a path from its root component by component,
// each on its own, so the host's form of the rest is asked for as the rest
// from the root, and follows the shared directories' form. Where the rest
// holds what names no component on its own (an empty one but the last, "."
// or "..", a '/', a wildcard), or the path starts from no root, the host's
// form of the whole path is asked for, and its separators' forms are not kept.
class PathTexts {
public:
    void Of(std::u16string_view path) {
        if (known_ && path == last_) return;
        std::size_t shared = 0;
        if (known_) {
            while (shared < path.size() && shared < last_.size() && path[shared] == last_[shared]) ++shared;
        }
        while (!separators_.empty() && separators_.back().unit >= shared) separators_.pop_back();
        known_ = true;
        last_.assign(path);
        const std::u16string_view root = path.substr(0, RootLength(path));
        if (separators_.empty()) {
            path_ = '"';
            native_ = '"';
            AppendEscaped(path_, root);
            if (!root.empty()) {
                std::string native;
                const bool named = os::NativePath(root, native);
                if (named) AppendNative(native_, native);
                separators_.push_back({root.size() - 1, path_.size(), named ? native_.size() : None});
            }
        } else {
            path_.resize(separators_.back().pathEnd);
            if (separators_.back().nativeEnd != None) native_.resize(separators_.back().nativeEnd);
        }
        const std::size_t start = separators_.empty() ? 0 : separators_.back().unit + 1;
        const std::u16string_view rest = path.substr(start);
        const std::size_t firstNew = separators_.size();
        for (std::size_t i = start, from = start;; ++i) {
            if (i < path.size() && path[i] != u'\\') continue;
            AppendEscaped(path_, path.substr(from, i - from));
            if (i == path.size()) break;
            AppendEscaped(path_, path.substr(i, 1));
            separators_.push_back({i, path_.size(), None});
            from = i + 1;
        }
        path_ += '"';

        // The rest's form: one '/' for each of its separators, after the root's form.
        std::string& native = scratch_;
        std::string rootNative;
        bool composed = false;
        if (firstNew > 0 && separators_[firstNew - 1].nativeEnd != None && Plain(rest) &&
            os::NativePath(root, rootNative)) {
            static std::u16string fromRoot;
            fromRoot.assign(root);
            fromRoot += rest;
            hasNative_ = os::NativePath(fromRoot, native);
            if (!hasNative_) return;
            composed = native.starts_with(rootNative) &&
                       std::count(native.begin() + static_cast<std::ptrdiff_t>(rootNative.size()), native.end(), '/') ==
                           static_cast<std::ptrdiff_t>(separators_.size() - firstNew);
        }
        if (composed) {
            std::size_t from = rootNative.size();
            for (std::size_t k = firstNew; k < separators_.size(); ++k) {
                const std::size_t slash = native.find('/', from);
                AppendNative(native_, std::string_view(native).substr(from, slash + 1 - from));
                separators_[k].nativeEnd = native_.size();
                from = slash + 1;
            }
            AppendNative(native_, std::string_view(native).substr(from));
            native_ += '"';
            nativeText_ = &native_;
        } else {
            hasNative_ = os::NativePath(path, native);
            whole_ = '"';
            if (hasNative_) AppendNative(whole_, native);
            whole_ += '"';
            nativeText_ = &whole_;
        }
    }
    const std::string& Path() const { return path_; }
    const std::string* Native() const { return hasNative_ ? nativeText_ : nullptr; }

private:
    static constexpr std::size_t None = std::string::npos;
    struct Separator {
        std::size_t unit;       // its place in last_
        std::size_t pathEnd;    // the end of its text in path_
        std::size_t nativeEnd;  // in native_, None where not known
    };
    // "X:\" or "\\?\X:\".
    static std::size_t RootLength(std::u16string_view path) {
        const std::size_t drive = path.starts_with(u"\\\\?\\") ? 4 : 0;
        if (path.size() < drive + 3 || path[drive + 1] != u':' || path[drive + 2] != u'\\') return 0;
        return drive + 3;
    }
    static bool Plain(std::u16string_view rest) {
        std::size_t from = 0;
        for (std::size_t i = 0; i <= rest.size(); ++i) {
            if (i < rest.size() && rest[i] != u'\\') {
                if (rest[i] == u'/' || rest[i] == u'*' || rest[i] == u'?') return false;
                continue;
            }
            const std::u16string_view component = rest.substr(from, i - from);
            if ((component.empty() && i < rest.size()) || component == u"." || component == u"..") return false;
            from = i + 1;
        }
        return true;
    }
    // Linux bytes, each that is not UTF-8 carried as in names.
    static void AppendNative(std::string& out, std::string_view bytes) {
        static std::u16string carried;
        carried.clear();
        os::utf8::AppendCarried(bytes, carried);
        AppendEscaped(out, carried);
    }

    bool known_ = false;
    std::u16string last_;
    std::string path_;
    std::string native_;  // the host's form, made from the separators' forms
    std::string whole_;   // the host's form, asked for whole
    std::string scratch_;  // the host's form of the path at hand, its room kept
    const std::string* nativeText_ = &native_;
    bool hasNative_ = false;
    std::vector<Separator> separators_;
};

// One JSON object, its members in the order they are added.
class Object {
public:
    Object() { body_.reserve(256); }  // room for most lines at once
    // A member's name is one of DIDO's own (ASCII letters) or wide text read
    // from a stream (a Zone.Identifier's keys), exact as a value is.
    //
    // A number, truth value or null in its JSON form; a text value of
    // DIDO's own through the library.
    template <typename Name>
    Object& Value(Name key, const json& value) {
        Key(key);
        if (value.is_number_integer()) {
            char digits[24];
            const auto end = value.is_number_unsigned()
                                 ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                                 : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
            body_.append(digits, end);
        } else if (value.is_boolean()) {
            body_ += value.get<bool>() ? "true" : "false";
        } else if (value.is_null()) {
            body_ += "null";
        } else {
            body_ += value.dump();
        }
        return *this;
    }
    // One of DIDO's own words (a type, an owner, what failed): ASCII
    // letters, digits, spaces, dots and apostrophes, which a JSON string
    // holds as they are.
    Object& Word(std::string_view key, std::string_view word) {
        Key(key);
        body_ += '"';
        body_ += word;
        body_ += '"';
        return *this;
    }
    template <typename Name>
    Object& Text(Name key, std::u16string_view text) {
        Key(key);
        AppendString(body_, text);
        return *this;
    }
    // 8-bit text of DIDO's own (messages, the system's texts, /X names): in
    // the code page, converted as the system converts it.
    Object& CodePageText(std::string_view key, const std::string& text) { return Text(key, PlainWide(text)); }
    // A path, with the host's own form of it beside it where there is one.
    Object& Path(std::u16string_view path, std::string_view key = "path", std::string_view nativeKey = "nativePath") {
        static PathTexts texts;
        texts.Of(path);
        Key(key);
        body_ += texts.Path();
        if (const std::string* native = texts.Native()) {
            Key(nativeKey);
            body_ += *native;
        }
        return *this;
    }
    Object& Member(std::string_view key, const Object& inner) {
        Key(key);
        body_ += inner.Done();
        return *this;
    }
    Object& Members(std::string_view key, const std::vector<Object>& items) {
        Key(key);
        body_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) body_ += ',';
            body_ += items[i].Done();
        }
        body_ += ']';
        return *this;
    }
    std::string Done() const { return "{" + body_ + "}"; }
    void Write() {
        body_.insert(body_.begin(), '{');
        body_ += "}\n";
        WriteText(body_);
    }

private:
    // A member's name: one of DIDO's own, ASCII letters, whose JSON text is
    // itself in quotes.
    void Key(std::string_view key) {
        if (!body_.empty()) body_ += ',';
        body_ += '"';
        body_ += key;
        body_ += "\":";
    }
    void Key(std::u16string_view key) {
        if (!body_.empty()) body_ += ',';
        AppendString(body_, key);
        body_ += ':';
    }
    std::string body_;
};

Object Typed(const char* type) { return std::move(Object().Word("type", type)); }

const char* OwnerName(StreamOwner owner) {
    switch (owner) {
    case StreamOwner::File: return "file";
    case StreamOwner::Directory: return "directory";
    case StreamOwner::EncryptedFile: return "encrypted file";
    }
    return "";
}

// What failed, as the objects name it, and DIDO's code for its own failures
// that have one (0: the system's code, or none).
struct StepName {
    const char* name;
    std::uint32_t ownCode;
};

StepName NameOf(FailedStep failed) {
    switch (failed) {
    case FailedStep::Opening: return {"opening", 0};
    case FailedStep::ListingDirectory: return {"listing the directory", 0};
    case FailedStep::ReadingStreamList: return {"reading the stream list", 0};
    case FailedStep::ReadingBackupStream: return {"reading the backup stream", 0};
    case FailedStep::ReadingRawExport: return {"reading the raw export", 0};
    case FailedStep::ReadingStreamData: return {"reading the stream's data", 0};
    case FailedStep::PathTooLong: return {"building the path", 0};
    case FailedStep::ReadingFile: return {"listing the file", 0};
    case FailedStep::ReadingDirectory: return {"listing the directory's streams", 0};
    case FailedStep::WalkingDirectory: return {"walking the directory", 7101};
    case FailedStep::VisitingEntry: return {"visiting the entry", 0};
    case FailedStep::JoiningPaths: return {"joining the entry's paths", 7001};
    case FailedStep::ListingFile: return {"listing the file", 7002};
    case FailedStep::ExtendingPaths: return {"extending the directory's paths", 7003};
    case FailedStep::ListingDirectoryStreams: return {"listing the directory's streams", 7004};
    case FailedStep::WalkingSubdirectory: return {"walking the subdirectory", 7005};
    case FailedStep::ExtendingPath: return {"extending a path", 7201};
    }
    return {"", 0};
}

bool IsSystemFailure(FailedStep failed) { return failed <= FailedStep::PathTooLong; }

// The name proper: the full name less its colon and ":$DATA".
std::u16string_view StreamNameProper(std::u16string_view name) {
    if (name.starts_with(u':')) name.remove_prefix(1);
    if (name.ends_with(u":$DATA")) name.remove_suffix(6);
    return name;
}

// Under /H: the data's SHA-256, or why there is none; the bytes
// hashed where they are not the size listed (the stream changed between
// the two); a Zone.Identifier's keys.
void Contents(Object& object, const StreamEvent& stream) {
    const StreamContents& contents = *stream.contents;
    if (!contents.sha256.empty()) {
        object.Value("sha256", contents.sha256);
        if (contents.bytesRead != static_cast<std::uint64_t>(stream.size)) {
            object.Value("hashedBytes", contents.bytesRead);
        }
    } else if (stream.owner == StreamOwner::EncryptedFile) {
        object.Value("noHash", "the file is encrypted: its raw export holds the data as ciphertext");
    } else if (contents.encrypted) {
        object.Value("noHash", "the file is encrypted: its data on the volume is ciphertext");
    } else if (contents.readError != 0) {
        object.Value("noHash", "the data could not be read");
    } else {
        object.Value("noHash", contents.noHash);
    }
    if (!contents.zone) return;
    Object zone;
    for (const ZoneKey& key : *contents.zone) {
        if (key.number) {
            zone.Value(std::u16string_view(key.name), *key.number);
        } else {
            zone.Text(std::u16string_view(key.name), key.value);
        }
    }
    object.Member("zoneIdentifier", zone);
}

class JsonWriter final : public ReportWriter {
public:
    void Begin() override {
        Object target;
        if (!Run.TargetGiven.empty()) {
            target.Text("given", Run.TargetGiven);
        } else {
            target.Value("given", nullptr);
        }
        if (!Run.StopRequested) {
            std::u16string resolved = Run.TargetDir;
            if (resolved.empty() || resolved.back() != u'\\') resolved.push_back(u'\\');
            target.Path(resolved, "resolved", "nativePath");
        }
        std::vector<Object> excluded;
        for (int i = 0; i < Run.Exclusions.Count; ++i) {
            excluded.push_back(std::move(Object().CodePageText("name", Run.Exclusions.Entries[i].Name)));
        }
        Object options;
        options.Value("subdirectories", Run.FlagS)
            .Value("allBytes", Run.FlagA)
            .Value("verbose", Run.FlagV)
            .Value("debug", Run.FlagD)
            .Members("exclude", excluded)
            .Value("copyEncryptedExport", Run.FlagCEF)
            .Value("hashes", Run.FlagH);
        Typed("run").Word("version", DIDO_VERSION).Member("target", target).Member("options", options).Write();
    }

    std::string MessageLine(std::string_view line) override {
        return Typed("message").CodePageText("text", std::string(line)).Done() + "\n";
    }

    // The run's object stands for the heading.
    void Heading() override {}

    void Checking(std::u16string_view longPath) override { Typed("checking").Path(longPath).Write(); }

    void Stream(const StreamEvent& stream) override {
        const std::u16string_view name = StreamNameProper(stream.name);
        Object object = Typed("stream");
        object.Word("owner", OwnerName(stream.owner)).Path(stream.path).Text("stream", name).Value("size", stream.size);
        if (stream.contents != nullptr) Contents(object, stream);
        object.Write();
    }

    void Error(const ErrorEvent& error) override {
        const StepName step = NameOf(error.failed);
        Object object = Typed("error");
        object.Word("failed", step.name);
        if (!error.path.empty()) object.Path(error.path);
        if (!error.stream.empty()) object.Text("stream", StreamNameProper(error.stream));
        if (IsSystemFailure(error.failed)) {
            object.Value("code", error.code).CodePageText("message", SystemMessageText(error.code));
        } else if (step.ownCode != 0) {
            object.Value("code", step.ownCode);
        }
        object.Write();
    }

    void Summary(const DiskSpace* disk) override {
        Object summary = Typed("summary");
        summary.Value("complete", !Run.ErrorSeen)
            .Value("streams", static_cast<std::int32_t>(Run.ListedCount))
            .Value("bytes", static_cast<std::int64_t>(Run.ListedBytes));
        if (Run.FlagX) {
            std::vector<Object> skipped;
            for (int i = 0; i < Run.Exclusions.Count; ++i) {
                const ExclusionEntry& entry = Run.Exclusions.Entries[i];
                skipped.push_back(std::move(Object()
                                                .CodePageText("name", entry.Name)
                                                .Value("streams", static_cast<std::int32_t>(entry.HitCount))
                                                .Value("bytes", static_cast<std::int64_t>(entry.ByteSum))));
            }
            summary.Members("skipped", skipped);
        }
        if (Run.FlagA) {
            Object all;
            all.Value("bytes", static_cast<std::int64_t>(Run.AllBytes)).Value("subdirectories", Run.FlagS);
            if (disk != nullptr) {
                Object space;
                space.Value("total", static_cast<std::int64_t>(disk->total))
                    .Value("free", static_cast<std::int64_t>(disk->availableToCaller));
                if (disk->availableToCaller != disk->totalFree) {
                    space.Value("freeForAllUsers", static_cast<std::int64_t>(disk->totalFree - disk->availableToCaller));
                }
                all.Member("disk", space);
            } else {
                all.Value("disk", nullptr);
            }
            summary.Member("allBytes", all);
        }
        summary.Write();
    }
};

}  // namespace

ReportWriter& JsonReport() {
    static JsonWriter writer;
    return writer;
}
