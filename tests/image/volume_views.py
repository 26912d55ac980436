#!/usr/bin/env python3
"""Volumes for the differential test of the image reader, and two listings
of their streams made without DIDO.

  volume_views.py fill SEED MOUNT GENERATOR...
      fills an NTFS volume mounted by ntfs-3g (streams_interface=windows)
      with an irregular tree drawn from SEED: the same tree for the same seed.
  volume_views.py mounted MOUNT PREFIX
      the stream lines of the volume as ntfs-3g shows it: each name in
      ntfs.streams.list (once) and the size stat gives "file:stream".
  volume_views.py records IMAGE PREFIX GAPS
      the stream lines of the volume as libfsntfs reads it from the image
      (needs the Python module pyfsntfs), in the order of a listing: a
      directory's streams, then its entries in the index's order (by the
      volume's $UpCase), each directory's content after its entry; GAPS is
      written with the entries it could not read.
  volume_views.py outside-gaps LINES GAPS
      the stream lines of LINES that lie outside those entries.
  volume_views.py canonical entries|streams REPORT
      the report with its entries, or the streams of each, in a fixed order.

A stream line is the one DIDO prints: the size in ten columns, two spaces,
PREFIX, the path inside the volume with backslashes, a colon and the
stream's name; a directory's path ends with its backslash. Names print as
DIDO prints them: a control character c as U+01D0 + c (U+007F as U+024F),
and in a file or directory name a colon as U+F03A.
"""

import os
import random
import struct
import sys

UPCASE_RECORD = 10

GENERATORS = {}


def generator(function):
    GENERATORS[function.__name__] = function
    return function


# Sizes on both sides of the limits that matter to a reader: empty, one
# byte, values kept in the record (up to about 700 bytes in a 1 KiB record),
# the first sizes that cannot be, cluster and run boundaries.
SIZES = [0, 1, 2, 7, 31, 100, 255, 400, 600, 680, 700, 720, 900, 1000, 1023, 1024,
         1025, 4095, 4096, 4097, 65535, 65536, 65537, 200003]

ASCII_WORDS = ['a', 'data', 'Zone.Identifier', 'x y', 'note.txt', 'ab', 'AB', 'README',
               'n0', '_', '~tmp', 'e.f.g', '#1', 'a b c']
# Characters outside ASCII: CJK, combining marks, characters beyond the
# basic plane (two UTF-16 units each), letters whose case pairs are not
# ASCII, and the characters Windows names cannot hold but NTFS can.
UNICODE_PIECES = ['\u4e2d\u6587', '\u65e5\u672c\u8a9e', 'e\u0301', 'a\u0308\u0323', '\U0001f600',
                  '\U00020000x', '\u00df', '\u1e9e', '\u03c3', '\u03a3', '\u03c2', '\u0131', '\u0130',
                  '\u00e9', '\u00c9', '\u01c5', '\u13a0', '\uab70', '\uff21', '\u0410\u044f',
                  '\u2126', '\u212b', 'x\u200dy']
WINDOWS_LACKS = ['*', '?', '"', '<', '>', '|', '\\', '\x01', '\x1f', '\t']
# Control characters NTFS holds in stream names: C0, DEL and C1.
CONTROLS = ['\x01', '\t', '\n', '\r', '\x1b', '\x7f', '\x85', '\x9f']


def units(text):
    return len(text.encode('utf-16-le')) // 2


def fit(text, limit):
    """text cut to at most limit UTF-16 units, never inside a character."""
    while units(text) > limit:
        text = text[:-1]
    return text


class Volume:
    def __init__(self, seed, root):
        self.rng = random.Random(seed)
        self.root = root
        self.directories = ['']
        self.files = []
        self.taken = {'': set()}

    def path(self, relative):
        return os.path.join(self.root, relative) if relative else self.root

    def new_name(self, parent, kind, lacking=None):
        """A name not yet in parent (names are case-sensitive here); with
        lacking, one that holds one of those characters."""
        rng = self.rng
        while True:
            shape = rng.random()
            if lacking:
                name = kind + rng.choice(lacking) + str(rng.randrange(100))
            elif shape < 0.45:
                name = f'{kind}{rng.randrange(1000)}'
            elif shape < 0.65:
                name = rng.choice(ASCII_WORDS) + rng.choice(['', '.txt', '.bin', ' ', '.'])
            else:
                name = ''.join(rng.choice(UNICODE_PIECES) for _ in range(rng.randrange(1, 4)))
            name = name.strip('/')
            if name and name not in ('.', '..') and name not in self.taken[parent] and \
                    not (parent == '' and name.startswith('$')):
                self.taken[parent].add(name)
                return name

    def stream_name(self):
        rng = self.rng
        shape = rng.random()
        if shape < 0.5:
            return f's{rng.randrange(100000)}'
        if shape < 0.7:
            return rng.choice(ASCII_WORDS)
        if shape < 0.9:
            return ''.join(rng.choice(UNICODE_PIECES) for _ in range(rng.randrange(1, 4)))
        return 's' + rng.choice(WINDOWS_LACKS[:7] + CONTROLS) + str(rng.randrange(10))

    def write_stream(self, relative, name, size):
        with open(self.path(relative) + ':' + name, 'wb') as stream:
            stream.write(bytes([0x41 + size % 26]) * size)


@generator
def tree(v):
    """Nested directories of uneven fan-out; files and directories with
    streams of the sizes above."""
    rng = v.rng
    for _ in range(rng.randrange(25, 45)):
        # Deep chains and wide directories: the parent drawn mostly from the
        # newest directories, sometimes from any.
        pool = v.directories[-4:] if rng.random() < 0.6 else v.directories
        parent = rng.choice(pool)
        relative = os.path.join(parent, v.new_name(parent, 'dir')) if parent else v.new_name(parent, 'dir')
        os.mkdir(v.path(relative))
        v.directories.append(relative)
        v.taken[relative] = set()
        for _ in range(rng.choice([0, 0, 0, 1, 2])):
            v.write_stream(relative, v.stream_name(), rng.choice(SIZES))
    for _ in range(rng.randrange(80, 160)):
        parent = rng.choice(v.directories)
        name = v.new_name(parent, 'file')
        relative = os.path.join(parent, name) if parent else name
        with open(v.path(relative), 'wb') as data:
            data.write(b'u' * rng.choice([0, 1, 100, 5000]))
        v.files.append(relative)
        names = set()
        for _ in range(rng.choice([0, 0, 1, 1, 2, 3, 5, 9])):
            stream = v.stream_name()
            if stream in names:
                continue
            names.add(stream)
            v.write_stream(relative, stream, rng.choice(SIZES))
    for _ in range(rng.randrange(1, 3)):
        v.write_stream('', v.stream_name(), rng.choice(SIZES))


def sparse_streams(v, sizes):
    rng = v.rng
    for size in sizes:
        target = rng.choice(v.files)
        name = f'sparse{rng.randrange(1000)}'
        with open(v.path(target) + ':' + name, 'wb') as stream:
            stream.write(b'h')
            stream.truncate(size)
            stream.seek(size - 1)
            stream.write(b't')


@generator
def sparse(v):
    """Streams of several MiB that are holes but for their first and last byte."""
    sparse_streams(v, [v.rng.randrange(3, 9) << 20, (8 << 20) + v.rng.randrange(1, 4096)])


@generator
def huge_sparse(v):
    """Sparse streams larger than the volume, one past 4 GiB."""
    sparse_streams(v, [(1 << 30) + v.rng.randrange(1, 4096), (5 << 30) + 1])


def compressed_directory(v):
    relative = v.new_name('', 'packed')
    os.mkdir(v.path(relative))
    v.taken[relative] = set()
    os.setxattr(v.path(relative), 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))
    return relative


@generator
def compressed(v):
    """A directory ntfs-3g compresses what is made in: files with streams
    of every size."""
    rng = v.rng
    relative = compressed_directory(v)
    for _ in range(rng.randrange(3, 7)):
        target = os.path.join(relative, v.new_name(relative, 'c'))
        with open(v.path(target), 'wb') as data:
            data.write(b'\0' * rng.choice([0, 70000, 200000]))
        for size in rng.sample(SIZES, 3):
            v.write_stream(target, f'z{size}', size)


@generator
def compressed_large(v):
    """Compressed files with more streams, larger ones among them: their
    run lists are split across extension records."""
    rng = v.rng
    relative = compressed_directory(v)
    for _ in range(rng.randrange(3, 7)):
        target = os.path.join(relative, v.new_name(relative, 'c'))
        with open(v.path(target), 'wb') as data:
            data.write(b'\0' * 200000)
        for size in rng.sample(SIZES, 5):
            v.write_stream(target, f'z{size}', size)
        v.write_stream(target, 'zlarge', 300000 + rng.randrange(70000))


def many_streams_on(v, targets):
    rng = v.rng
    for count in [rng.randrange(150, 260), rng.randrange(30, 60)]:
        target = rng.choice(targets)
        for i in range(count):
            v.write_stream(target, f'm{i}-' + 'x' * rng.randrange(0, 40), rng.choice(SIZES[:9]))


@generator
def many_streams(v):
    """Files with a few hundred streams: their attributes overflow the
    record, so the file has an attribute list and extension records."""
    many_streams_on(v, v.files)


@generator
def directory_lists(v):
    """Directories with as many streams (an attribute list)."""
    many_streams_on(v, v.directories[1:])


@generator
def directory_lists_full(v):
    """A directory with entries, two streams of 64 KiB and 259 small ones:
    one layout (drawn once, the same for every seed) whose extension
    records reuse attribute ids, so that the library loses some of its
    streams (a layout directory_lists makes now and then)."""
    layout = random.Random(1)
    relative = v.new_name('', 'listed')
    os.mkdir(v.path(relative))
    v.taken[relative] = set()
    for i in range(layout.randrange(0, 80)):
        open(v.path(os.path.join(relative, f'f{i}')), 'wb').close()
    for name in ['s7326', '\u01c5']:
        v.write_stream(relative, name, 65536)
    for i in range(259):
        v.write_stream(relative, f'm{i}-' + 'x' * layout.randrange(0, 40), layout.choice(SIZES[:9]))


@generator
def long_names(v):
    """File, directory and stream names of 255 UTF-16 units (254 for some),
    of ASCII, of characters beyond the basic plane, of CJK and with
    combining marks, kept within FUSE's 1024 bytes for "file:stream"."""
    rng = v.rng
    parent = rng.choice(v.directories)
    for fill in ['L', '\U0001f600', '\u4e2d', 'e\u0301']:
        name = fit(fill * 255, 255 - rng.randrange(2))
        if name in v.taken[parent]:
            continue
        v.taken[parent].add(name)
        relative = os.path.join(parent, name) if parent else name
        with open(v.path(relative), 'wb') as data:
            data.write(b'1')
        stream = 'S' * 255
        if len(name.encode()) + 1 + len(stream) <= 1024:
            v.write_stream(relative, stream, rng.choice(SIZES))
    target = rng.choice(v.files)
    for fill in ['N', '\U00020000', '\u6587', 'a\u0308']:
        stream = fit(fill * 255, 255)
        if len(os.path.basename(target).encode()) + 1 + len(stream.encode()) <= 1024:
            v.write_stream(target, stream, rng.choice(SIZES))
    name = 'D' * 255
    if name not in v.taken['']:
        os.mkdir(v.path(name))
        v.taken[''].add(name)
        v.write_stream(name, 'inside', 5)


@generator
def case_pairs(v):
    """Names equal under case folding but distinct, in one directory, as
    files and as streams of one file."""
    rng = v.rng
    parent = rng.choice(v.directories)
    pairs = [('abc', 'ABC'), ('\u00e9t\u00e9', '\u00c9T\u00c9'), ('\u03c3\u03c2', '\u03a3\u03a3'),
             ('stra\u00dfe', 'STRA\u1e9eE'), ('\u0131', 'I'), ('\u0430', '\u0410'),
             ('\u13a0', '\uab70'), ('\u01c4', '\u01c5'), ('\u01c6', '\u01c5x')]
    holder = rng.choice(v.files)
    for low, high in pairs:
        for name in (low, high):
            if name in v.taken[parent]:
                continue
            v.taken[parent].add(name)
            relative = os.path.join(parent, name) if parent else name
            with open(v.path(relative), 'wb'):
                pass
            v.write_stream(relative, 'c', len(name))
        v.write_stream(holder, low, 3)
        v.write_stream(holder, high, 4)


def lacking_names(v, characters):
    rng = v.rng
    for _ in range(rng.randrange(8, 16)):
        parent = rng.choice(v.directories)
        name = v.new_name(parent, rng.choice(['file', 'dir']), lacking=characters)
        relative = os.path.join(parent, name) if parent else name
        if rng.random() < 0.3:
            os.mkdir(v.path(relative))
            v.directories.append(relative)
            v.taken[relative] = set()
        else:
            with open(v.path(relative), 'wb') as data:
                data.write(b'w')
            v.files.append(relative)
        v.write_stream(relative, v.stream_name(), rng.choice(SIZES))


@generator
def windows_lacks(v):
    """Files and directories whose names hold characters Windows names
    cannot (" * < > ? | and control characters), with streams, among the
    others of their directories."""
    lacking_names(v, [c for c in WINDOWS_LACKS if c != '\\'])


@generator
def backslashes(v):
    """Files and directories whose names hold a backslash."""
    lacking_names(v, ['\\'])


@generator
def hard_links(v):
    """Files with streams under several names, in one directory and in others."""
    rng = v.rng
    for _ in range(rng.randrange(3, 6)):
        source = rng.choice(v.files)
        v.write_stream(source, 'linked', rng.choice(SIZES))
        for _ in range(rng.randrange(1, 4)):
            parent = rng.choice(v.directories)
            name = v.new_name(parent, 'link')
            os.link(v.path(source), v.path(os.path.join(parent, name) if parent else name))


@generator
def appends(v):
    """Streams grown piece by piece, a hole before each piece, so that their
    run lists fill several extension records."""
    rng = v.rng
    for host in rng.sample(v.files, 2):
        pieces = rng.randrange(900, 1300)
        with open(v.path(host) + ':frag', 'wb') as stream:
            for i in range(pieces):
                stream.seek(i * 8192)
                stream.write(b'p' * 4096)


def fill(seed, root, names):
    v = Volume(seed, root)
    for name in names:
        GENERATORS[name](v)


def printable(ch):
    """A control character as DIDO prints it: the letter 0x1D0 above it
    (U+007F as U+024F)."""
    code = ord(ch)
    if code < 0x20 or 0x80 <= code < 0xA0:
        return chr(code + 0x1D0)
    return '\u024f' if code == 0x7F else ch


def display_component(name):
    return ''.join('\uf03a' if ch == ':' else printable(ch) for ch in name)


def display_stream(name):
    return ''.join(printable(ch) for ch in name)


def line(size, prefix, components, directory, stream):
    path = '\\'.join(display_component(c) for c in components)
    if directory:
        path = path + '\\' if path else ''
    stream = display_stream(stream)
    text = f'{size:>10}  {prefix}\\{path}:{stream}' if path or not directory else f'{size:>10}  {prefix}\\:{stream}'
    return text.encode('utf-8', 'surrogateescape')


def mounted(root, prefix):
    out = []

    def streams(path, components, directory):
        listed = os.getxattr(path, 'ntfs.streams.list', follow_symlinks=False)
        names = []
        for raw in listed.split(b'\0') if listed else []:
            if raw not in names:
                names.append(raw)
        for raw in names:
            size = os.stat(os.fsencode(path) + b':' + raw, follow_symlinks=False).st_size
            out.append(line(size, prefix, components, directory, raw.decode('utf-8', 'surrogateescape')))

    def walk(path, components):
        streams(path, components, True)
        with os.scandir(path) as entries:
            for entry in sorted(entries, key=lambda e: e.name):
                child = components + [entry.name]
                if entry.is_dir(follow_symlinks=False):
                    walk(entry.path, child)
                else:
                    streams(entry.path, child, False)

    walk(root, [])
    return out


def records(image, prefix, gaps):
    """The stream lines libfsntfs reads; where it cannot read an entry of a
    directory, a line of the gaps file names the directory (as its stream
    lines begin) and the entries it could read, tab-separated."""
    import pyfsntfs
    volume = pyfsntfs.volume()
    volume.open(image)
    upcase = struct.unpack('<65536H', volume.get_file_entry(UPCASE_RECORD).read())

    def collation(name):
        raw = struct.unpack(f'<{units(name)}H', name.encode('utf-16-le', 'surrogatepass'))
        return tuple(upcase[unit] for unit in raw), raw

    out = []
    metafiles = {'$MFT', '$MFTMirr', '$LogFile', '$Volume', '$AttrDef', '$Bitmap', '$Boot',
                 '$BadClus', '$Secure', '$UpCase', '$Extend'}

    def streams(entry, components, directory):
        for i in range(entry.number_of_alternate_data_streams):
            stream = entry.get_alternate_data_stream(i)
            out.append(line(stream.size, prefix, components, directory, stream.name))

    def walk(entry, components, depth):
        streams(entry, components, True)
        seen = set()
        children = []
        unread = False
        for i in range(entry.number_of_sub_file_entries):
            try:
                child = entry.get_sub_file_entry(i)
            except OSError:
                unread = True
                continue
            name = child.name
            if depth == 0 and name in metafiles or name in ('.', '..'):
                continue
            # A file with a long and a short name is one entry.
            key = (child.file_reference & 0xFFFFFFFFFFFF, name)
            if key in seen:
                continue
            seen.add(key)
            children.append((collation(name), name, child))
        # The order of the volume's index: names compared by their units
        # upper-cased through $UpCase, then by the units themselves.
        for _, name, child in sorted(children, key=lambda c: c[0]):
            if child.has_directory_entries_index():
                walk(child, components + [name], depth + 1)
            else:
                streams(child, components + [name], False)
        if unread:
            here = line(0, prefix, components, True, '')[12:-1]
            gaps.write(b'\t'.join([here] + [display_component(n).encode() for _, n in sorted(seen)]) + b'\n')

    walk(volume.get_root_directory(), [], 0)
    return out


def outside_gaps(lines_file, gaps_file):
    """The lines of lines_file but those of entries the gaps file says
    libfsntfs could not read (and of everything below them)."""
    gaps = []
    for gap in open(gaps_file, 'rb').read().splitlines():
        here, *names = gap.split(b'\t')
        gaps.append((here, set(names)))
    kept = []
    for text in open(lines_file, 'rb').read().splitlines(keepends=True):
        path = text.lstrip(b' ').partition(b'  ')[2]
        hidden = False
        for here, names in gaps:
            if path.startswith(here):
                rest = path[len(here):]
                if not rest.startswith(b':'):
                    entry = rest.split(b'\\')[0].split(b':')[0]
                    hidden = hidden or entry not in names
        if not hidden:
            kept.append(text)
    sys.stdout.buffer.write(b''.join(kept))


def canonical(mode, path):
    """The report or lines at path with its stream lines grouped by the
    entry they belong to (consecutive lines of one path; an error line
    alone). mode entries: the groups sorted by their text, each group's
    lines as they were (what a listing in another order of entries shows);
    mode streams: each group's lines sorted, the groups as they were."""
    lines = open(path, 'rb').read().splitlines(keepends=True)
    start, end = 0, len(lines)
    for i, text in enumerate(lines):
        if text.startswith(b'----------  '):
            start = i + 1
            end = next((j for j in range(start, len(lines)) if lines[j] == b'\r\n'), len(lines))
            break
    groups = []
    for text in lines[start:end]:
        size, _, named = text.lstrip(b' ').partition(b'  ')
        entry = named.rpartition(b':')[0] if size.isdigit() else text
        if groups and groups[-1][0] == entry and text[:5] != b'Error':
            groups[-1][1].append(text)
        else:
            groups.append((entry, [text]))
    if mode == 'entries':
        groups.sort()
    else:
        groups = [(entry, sorted(group)) for entry, group in groups]
    body = b''.join(b''.join(group) for _, group in groups)
    sys.stdout.buffer.write(b''.join(lines[:start]) + body + b''.join(lines[end:]))


def main(argv):
    command = argv[1]
    if command == 'fill':
        fill(int(argv[2]), argv[3], argv[4:])
        return 0
    if command == 'canonical':
        canonical(argv[2], argv[3])
        return 0
    if command == 'outside-gaps':
        outside_gaps(argv[2], argv[3])
        return 0
    if command == 'mounted':
        lines = mounted(argv[2], argv[3])
    else:
        with open(argv[4], 'wb') as gaps:
            lines = records(argv[2], argv[3], gaps)
    sys.stdout.buffer.write(b''.join(text + b'\r\n' for text in lines))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
