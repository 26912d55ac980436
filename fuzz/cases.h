// The cases the fuzz targets run, in the byte form of fuzz_input.h. Each case
// is read by its target and written by the seed maker, from one description
// here. A case is either built: names, sizes and records from which the
// target knows the exact report; or raw: the system's bytes as they come,
// for which the target checks what holds for any input.
#pragma once

#include "fuzz_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// --- Names of built cases ------------------------------------------------------
//
// A name is a list of letters from a fixed alphabet whose 8-bit form (UTF-8,
// the emulated code page) is known: ASCII, two- three- and four-byte
// characters and a private-use unit, which stream names print unmapped.

struct Letter {
    std::u16string wide;
    std::string narrow;
};

inline const std::vector<Letter>& Alphabet() {
    static const std::vector<Letter> letters = [] {
        std::vector<Letter> all;
        for (char c = 'a'; c <= 'z'; ++c) all.push_back({std::u16string(1, char16_t(c)), std::string(1, c)});
        for (char c = 'A'; c <= 'Z'; ++c) all.push_back({std::u16string(1, char16_t(c)), std::string(1, c)});
        for (char c : std::string("0123456789 ._-~$!")) all.push_back({std::u16string(1, char16_t(c)), std::string(1, c)});
        all.push_back({u"\u00e9", "\xc3\xa9"});
        all.push_back({u"\u4e2d", "\xe4\xb8\xad"});
        all.push_back({u"\U0001F600", "\xf0\x9f\x98\x80"});
        all.push_back({u"\uf021", "\xef\x80\xa1"});
        return all;
    }();
    return letters;
}

struct Name {
    std::vector<std::uint8_t> letters;  // indexes into the alphabet
    std::u16string wide;                // the letters' wide form
    std::string narrow;                 // and their 8-bit form

    std::u16string Wide() const { return wide; }
    std::string Narrow() const { return narrow; }
    std::size_t Units() const { return wide.size(); }

    void Add(std::uint8_t letter) {
        const Letter& l = Alphabet()[letter % Alphabet().size()];
        letters.push_back(letter);
        wide += l.wide;
        narrow += l.narrow;
    }
    void Read(Input& in) {
        for (char c : in.Text()) Add(static_cast<std::uint8_t>(c));
    }
    void Write(Output& out) const { out.Text(std::string(letters.begin(), letters.end())); }
};

inline Name NameOf(const std::string& ascii) {
    Name name;
    for (char c : ascii) {
        for (std::size_t i = 0; i < Alphabet().size(); ++i) {
            if (Alphabet()[i].narrow == std::string(1, c)) name.Add(static_cast<std::uint8_t>(i));
        }
    }
    return name;
}

// --- Stream list of a file --------------------------------------------------

struct StreamListCase {
    bool raw = false;
    bool all = false;  // /A
    // Built: the named streams after ::$DATA, and /X names as indexes into
    // them (an index past the end excludes a name no stream has).
    std::int64_t mainSize = 0;
    struct Stream {
        Name name;
        std::int64_t size;
    };
    std::vector<Stream> streams;
    struct Exclusion {
        std::uint8_t stream;
        bool lowerCase;
    };
    std::vector<Exclusion> exclusions;
    // Raw: the buffer the query answers, and the Information it reports
    // (0xFFFFFFFF: the buffer's size).
    std::uint32_t information = 0xFFFFFFFF;
    std::vector<std::uint8_t> bytes;

    void Read(Input& in) {
        const std::uint8_t flags = in.U8();
        raw = flags & 1;
        all = flags & 2;
        if (raw) {
            information = in.U32();
            bytes = in.Rest();
            return;
        }
        mainSize = static_cast<std::int64_t>(in.U64());
        streams.resize(in.U8() % 100);
        for (Stream& s : streams) {
            s.name.Read(in);
            s.size = static_cast<std::int64_t>(in.U64());
        }
        exclusions.resize(in.U8() % 8);
        for (Exclusion& x : exclusions) {
            x.stream = in.U8();
            x.lowerCase = in.U8() & 1;
        }
    }
    void Write(Output& out) const {
        out.U8((raw ? 1 : 0) | (all ? 2 : 0));
        if (raw) {
            out.U32(information);
            out.Raw(bytes);
            return;
        }
        out.U64(static_cast<std::uint64_t>(mainSize));
        out.U8(streams.size());
        for (const Stream& s : streams) {
            s.name.Write(out);
            out.U64(static_cast<std::uint64_t>(s.size));
        }
        out.U8(exclusions.size());
        for (const Exclusion& x : exclusions) {
            out.U8(x.stream);
            out.U8(x.lowerCase);
        }
    }
};

// --- Backup stream of a directory --------------------------------------------

struct BackupCase {
    bool raw = false;
    bool all = false;  // /A: security records are read too
    // From this BackupRead on (aborts not counted) the reads fail, or
    // succeed with nothing.
    bool fault = false;
    bool faultDeliversNothing = false;
    std::uint8_t faultRead = 0;
    // Built: the records in order.
    struct Record {
        std::uint32_t id;
        bool security;
        Name name;
        bool nameless;        // dwStreamNameSize 0
        std::uint32_t size;   // data bytes
        bool runsDry;         // the data ends after `delivered` bytes
        std::uint32_t delivered;
    };
    std::vector<Record> records;
    // Raw: the stream's bytes and the most each read delivers, in turn
    // (the last size for the rest; none: as asked).
    std::vector<std::uint32_t> pieces;
    std::vector<std::uint8_t> bytes;

    void Read(Input& in) {
        const std::uint8_t flags = in.U8();
        raw = flags & 1;
        all = flags & 2;
        fault = flags & 4;
        faultDeliversNothing = flags & 8;
        faultRead = in.U8();
        if (raw) {
            pieces.resize(in.U8() % 16);
            for (std::uint32_t& p : pieces) p = in.U32();
            bytes = in.Rest();
            return;
        }
        records.resize(in.U8() % 32);
        for (Record& r : records) {
            const std::uint8_t kind = in.U8();
            r.id = kind < 10 ? kind : in.U32();
            const std::uint8_t bits = in.U8();
            r.security = bits & 1;
            r.nameless = bits & 2;
            r.runsDry = bits & 4;
            r.name.Read(in);
            // Mostly small records; some past the lister's 61440-byte chunks.
            const std::uint32_t bound = bits & 8 ? 200000 : 1000;
            r.size = in.U32() % bound;
            r.delivered = in.U32() % bound;
        }
    }
    void Write(Output& out) const {
        out.U8((raw ? 1 : 0) | (all ? 2 : 0) | (fault ? 4 : 0) | (faultDeliversNothing ? 8 : 0));
        out.U8(faultRead);
        if (raw) {
            out.U8(pieces.size());
            for (std::uint32_t p : pieces) out.U32(p);
            out.Raw(bytes);
            return;
        }
        out.U8(records.size());
        for (const Record& r : records) {
            out.U8(r.id < 10 ? r.id : 10);
            if (r.id >= 10) out.U32(r.id);
            out.U8((r.security ? 1 : 0) | (r.nameless ? 2 : 0) | (r.runsDry ? 4 : 0) | (r.size >= 1000 || r.delivered >= 1000 ? 8 : 0));
            r.name.Write(out);
            out.U32(r.size);
            out.U32(r.delivered);
        }
    }
};

// --- Raw export of an encrypted file ---------------------------------------------

struct RawExportCase {
    bool raw = false;
    bool all = false;   // /A
    bool dump = false;  // /CEF
    bool endWithEmptyPiece = true;
    bool fails = false;  // the export routine fails after `failAfter` pieces
    std::uint8_t failAfter = 0;
    // The sizes of the pieces the export routine delivers, in turn (the last
    // size for the rest).
    std::vector<std::uint32_t> pieces;
    // Built: the streams, cut into data blocks of at most `dataBlock` bytes.
    struct Stream {
        Name name;
        bool main;  // ::$DATA
        std::uint32_t size;
    };
    std::vector<Stream> streams;
    std::uint32_t dataBlock = 4096;
    bool closeWithEmptyBlock = true;
    // Raw: the export as it stands.
    std::vector<std::uint8_t> bytes;

    void Read(Input& in) {
        const std::uint8_t flags = in.U8();
        raw = flags & 1;
        all = flags & 2;
        dump = flags & 4;
        endWithEmptyPiece = !(flags & 8);
        fails = flags & 16;
        closeWithEmptyBlock = !(flags & 32);
        failAfter = in.U8();
        pieces.resize(in.U8() % 16);
        for (std::uint32_t& p : pieces) p = in.U32();
        if (raw) {
            bytes = in.Rest();
            return;
        }
        dataBlock = in.U32();
        streams.resize(in.U8() % 16);
        for (Stream& s : streams) {
            // Mostly small streams; some past the parse window.
            const std::uint8_t bits = in.U8();
            s.main = bits & 1;
            s.name.Read(in);
            s.size = in.U32() % (bits & 2 ? 300000 : 5000);
        }
    }
    void Write(Output& out) const {
        out.U8((raw ? 1 : 0) | (all ? 2 : 0) | (dump ? 4 : 0) | (endWithEmptyPiece ? 0 : 8) | (fails ? 16 : 0) |
               (closeWithEmptyBlock ? 0 : 32));
        out.U8(failAfter);
        out.U8(pieces.size());
        for (std::uint32_t p : pieces) out.U32(p);
        if (raw) {
            out.Raw(bytes);
            return;
        }
        out.U32(dataBlock);
        out.U8(streams.size());
        for (const Stream& s : streams) {
            out.U8((s.main ? 1 : 0) | (s.size >= 5000 ? 2 : 0));
            s.name.Write(out);
            out.U32(s.size);
        }
    }
};

// --- Command line and parameter files ------------------------------------------

constexpr std::size_t ParameterFiles = 6;

struct OptionsCase {
    bool raw = false;
    // Raw: the command line after the program's name, and the contents of
    // the parameter files C:\p\0 to C:\p\5.
    std::string commandLine;
    std::vector<std::string> files;
    // Built: items on the command line (list 0) and in the files (lists 1
    // on); an item is an exclusion or the name of a later file.
    struct Item {
        bool file;             // /P of file `target`, else /X `name`
        std::uint8_t target;
        std::string name;      // bytes of the exclusion name
        std::uint8_t lineEnd;  // in a file: CR LF, CR, CR LF CR LF, CR CR; last in a file, 3: character 26 instead
    };
    std::vector<std::vector<Item>> lists;
    std::uint16_t readPiece = 0;  // a read of a parameter file delivers at most this much; 0: as asked

    void Read(Input& in) {
        const std::uint8_t flags = in.U8();
        raw = flags & 1;
        if (flags & 2) readPiece = static_cast<std::uint16_t>(1 + in.U16() % 8192);
        if (raw) {
            files.resize(in.U8() % (ParameterFiles + 1));
            for (std::string& f : files) f = in.Text(2);
            const std::vector<std::uint8_t> rest = in.Rest();
            commandLine.assign(rest.begin(), rest.end());
            return;
        }
        lists.resize(1 + in.U8() % (ParameterFiles + 1));
        for (std::vector<Item>& list : lists) {
            list.resize(in.U8() % 40);
            for (Item& item : list) {
                const std::uint8_t kind = in.U8();
                item.file = kind & 1;
                item.lineEnd = static_cast<std::uint8_t>((kind >> 1) % 4);
                item.target = in.U8();
                item.name = in.Text(2);
            }
        }
    }
    void Write(Output& out) const {
        out.U8((raw ? 1 : 0) | (readPiece != 0 ? 2 : 0));
        if (readPiece != 0) out.U16(readPiece - 1);
        if (raw) {
            out.U8(files.size());
            for (const std::string& f : files) out.Text(f, 2);
            out.Raw(std::vector<std::uint8_t>(commandLine.begin(), commandLine.end()));
            return;
        }
        out.U8(lists.size() - 1);
        for (const std::vector<Item>& list : lists) {
            out.U8(list.size());
            for (const Item& item : list) {
                out.U8((item.file ? 1 : 0) | (item.lineEnd << 1));
                out.U8(item.target);
                out.Text(item.name, 2);
            }
        }
    }
};

}  // namespace fuzz
