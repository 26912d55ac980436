"""Damages or changes one file's MFT record in an NTFS image, in place.

    ntfs_patch.py IMAGE NAME ACTION [VALUE]

NAME is a file's long name (as its $FILE_NAME holds it); the record found is
the in-use base record of the file that holds it. ACTIONS:
    flags VALUE         sets bits in $STANDARD_INFORMATION's flags
    attribute-offset VALUE
                        the record's offset of its first attribute
    fixup               a sector's update sequence number no longer matches
    extension           the file's last extension record is no FILE record
    extension-without-data
                        the file's last extension record holds no $DATA:
                        its data attributes are of another type
    attribute-length TYPE VALUE
                        the length of the record's first attribute of TYPE
    name-offset TYPE VALUE
                        the name offset of the record's first attribute of TYPE
    runs-offset TYPE VALUE
                        the run list offset of the record's first attribute
                        of TYPE (a non-resident one)
    list-entry FIELD VALUE [N]
                        in the attribute list (in the record or in its
                        first run), the N-th (from 0)
                        $DATA entry's FIELD: type, vcn, length (VALUE
                        "jump" adds the next entry's length, so that it is
                        passed over), or record (VALUE "base": the base
                        record, where the stream is not)
    list-sizes VALUE    the allocated, data and initialised sizes of a
                        non-resident attribute list
    mft-cut             $MFT's data and initialised sizes cut so that its
                        data ends where the file's record starts
    index DAMAGE        damages the index of the directory NAME: in its
                        first index block (VCN 0) the signature
                        (block-signature), the whole block (block-zero),
                        the index length (block-length, 8 bytes short); the
                        root node's index length (root-length); the run of
                        $INDEX_ALLOCATION (run-length-zero); or, in the
                        block's first entry, its length (entry-length-zero,
                        entry-length-unaligned), its key length past the
                        entry (key-length), the record or the sequence
                        number of its file reference (reference, sequence),
                        its record made 0, $MFT's (reference-metafile),
                        the record of its key's parent (parent). Prints the
                        name of the entry it damaged, if one
    rename NEW          gives the file the name NEW, of as many units, in its
                        $FILE_NAME and in its entry of the parent's index
                        root; NEW is written with Python's escapes
                        ("file3\\ud800"), so it may hold any unit
    self-alias NEW      the file's short name (its $FILE_NAME of the DOS
                        namespace) becomes NEW, of as many units, with the
                        file itself as its directory: a record that names
                        its own directory
    refer ENTRY OTHER   points the entry ENTRY of the index root of the
                        directory NAME at the file named OTHER
    place [STREAM]      changes nothing: prints where the data of the file's
                        unnamed stream (or of STREAM) starts in the image, in
                        bytes, and the number of its runs
"""
import struct
import sys

SECTOR = 512


def boot(image):
    """The record size and the cluster size."""
    image.seek(0)
    sector = image.read(SECTOR)
    cluster = struct.unpack_from('<H', sector, 0x0B)[0] * sector[0x0D]
    per_record = struct.unpack_from('<b', sector, 0x40)[0]
    record = 1 << -per_record if per_record < 0 else per_record * cluster
    return record, cluster


def fixed(raw, signature=b'FILE'):
    """The record (or index block) with its fixups applied, or None."""
    if raw[:4] != signature:
        return None
    offset, count = struct.unpack_from('<HH', raw, 4)
    data = bytearray(raw)
    usn = data[offset:offset + 2]
    for i in range(1, count):
        end = i * SECTOR - 2
        if data[end:end + 2] != usn:
            return None
        data[end:end + 2] = data[offset + 2 * i:offset + 2 * i + 2]
    return data


def protected(data):
    """The record with its update sequence put back."""
    offset, count = struct.unpack_from('<HH', data, 4)
    raw = bytearray(data)
    usn = raw[offset:offset + 2]
    for i in range(1, count):
        end = i * SECTOR - 2
        raw[offset + 2 * i:offset + 2 * i + 2] = raw[end:end + 2]
        raw[end:end + 2] = usn
    return raw


def attributes(data):
    offset = struct.unpack_from('<H', data, 20)[0]
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from('<II', data, offset)
        if kind == 0xFFFFFFFF or length == 0:
            return
        yield kind, offset
        offset += length


def value(data, offset):
    length, start = struct.unpack_from('<IH', data, offset + 16)
    return offset + start, length


def runs(data, offset):
    """The first cluster and the number of runs of a non-resident attribute."""
    at = offset + struct.unpack_from('<H', data, offset + 0x20)[0]
    first, count = None, 0
    while data[at] != 0:
        lengths, offsets = data[at] & 0xF, data[at] >> 4
        lcn = int.from_bytes(data[at + 1 + lengths:at + 1 + lengths + offsets], 'little', signed=True)
        first = lcn if first is None else first
        count += 1
        at += 1 + lengths + offsets
    return first, count


def run_list(data, offset):
    """The runs (first cluster, clusters) of a non-resident attribute, and
    where the first run's length field lies in the record."""
    at = offset + struct.unpack_from('<H', data, offset + 0x20)[0]
    first_length, result, lcn = at + 1, [], 0
    while data[at] != 0:
        lengths, offsets = data[at] & 0xF, data[at] >> 4
        count = int.from_bytes(data[at + 1:at + 1 + lengths], 'little')
        lcn += int.from_bytes(data[at + 1 + lengths:at + 1 + lengths + offsets], 'little', signed=True)
        result.append((lcn, count))
        at += 1 + lengths + offsets
    return result, first_length


def damage_index(image, at, data, cluster, damage):
    """Damages the index of the directory whose record (at `at`) is data."""
    found = {kind: offset for kind, offset in attributes(data)}
    root_start, _ = value(data, found[0x90])
    if damage == 'root-length':
        struct.pack_into('<I', data, root_start + 20, struct.unpack_from('<I', data, root_start + 20)[0] - 8)
        image.seek(at)
        image.write(protected(data))
        return
    runs, first_length = run_list(data, found[0xA0])
    if damage == 'run-length-zero':
        data[first_length] = 0
        image.seek(at)
        image.write(protected(data))
        return
    size = struct.unpack_from('<I', data, root_start + 8)[0]
    place = runs[0][0] * cluster
    image.seek(place)
    block = fixed(image.read(size), b'INDX')
    if damage == 'block-signature':
        block[3] = 0
    elif damage == 'block-zero':
        block = bytearray(size)
    elif damage == 'block-length':
        struct.pack_into('<I', block, 28, struct.unpack_from('<I', block, 28)[0] - 8)
    else:
        entry = 24 + struct.unpack_from('<I', block, 24)[0]
        length = struct.unpack_from('<H', block, entry + 8)[0]
        units = block[entry + 16 + 0x40]
        print(block[entry + 16 + 0x42:entry + 16 + 0x42 + 2 * units].decode('utf-16-le', 'replace'))
        if damage == 'entry-length-zero':
            struct.pack_into('<H', block, entry + 8, 0)
        elif damage == 'entry-length-unaligned':
            struct.pack_into('<H', block, entry + 8, length + 4)
        elif damage == 'key-length':
            struct.pack_into('<H', block, entry + 10, length)
        elif damage == 'reference':
            struct.pack_into('<I', block, entry, struct.unpack_from('<I', block, entry)[0] + 1)
        elif damage == 'reference-metafile':
            struct.pack_into('<I', block, entry, 0)
            struct.pack_into('<H', block, entry + 4, 0)
        elif damage == 'sequence':
            struct.pack_into('<H', block, entry + 6, struct.unpack_from('<H', block, entry + 6)[0] + 1)
        elif damage == 'parent':
            struct.pack_into('<I', block, entry + 16, struct.unpack_from('<I', block, entry + 16)[0] + 1)
        else:
            sys.exit(f'unknown index damage {damage}')
    image.seek(place)
    image.write(block if damage == 'block-zero' else protected(block))


def rename(image, size, cluster, at, data, old, new):
    """Renames a file in its record and in its parent's index root."""
    old_units, new_units = old.encode('utf-16-le'), new.encode('utf-16-le', 'surrogatepass')
    if len(old_units) != len(new_units):
        sys.exit('the new name must have as many units')

    def replace(record, start):
        units = record[start + 0x40]
        if record[start + 0x42:start + 0x42 + 2 * units] != old_units:
            return None
        record[start + 0x42:start + 0x42 + 2 * units] = new_units
        return struct.unpack_from('<Q', record, start)[0] & 0xFFFFFFFFFFFF

    parents = {replace(data, value(data, offset)[0]) for kind, offset in attributes(data) if kind == 0x30} - {None}
    image.seek(at)
    image.write(protected(data))
    for parent_at, parent in records(image, size):
        if struct.unpack_from('<I', parent, 0x2C)[0] not in parents:
            continue
        found = {kind: offset for kind, offset in attributes(parent)}
        root_start, _ = value(parent, found[0x90])
        block_size = struct.unpack_from('<I', parent, root_start + 8)[0]
        rename_entries(parent, root_start + 16, replace)
        image.seek(parent_at)
        image.write(protected(parent))
        for lcn, clusters in run_list(parent, found[0xA0])[0] if 0xA0 in found else []:
            for place in range(lcn * cluster, (lcn + clusters) * cluster, block_size):
                image.seek(place)
                block = fixed(image.read(block_size), b'INDX')
                if block is not None:
                    rename_entries(block, 24, replace)
                    image.seek(place)
                    image.write(protected(block))


def rename_entries(node, header, replace):
    """Applies replace to the key of every entry of an index node."""
    entry = header + struct.unpack_from('<I', node, header)[0]
    while not node[entry + 12] & 2:
        replace(node, entry + 16)
        entry += struct.unpack_from('<H', node, entry + 8)[0]


def refer(image, at, data, entry_name, reference):
    """Points the entry entry_name of a directory's index root at another
    file's reference."""
    found = {kind: offset for kind, offset in attributes(data)}
    root_start, _ = value(data, found[0x90])
    entry = root_start + 16 + struct.unpack_from('<I', data, root_start + 16)[0]
    while not data[entry + 12] & 2:
        units = data[entry + 16 + 0x40]
        if data[entry + 16 + 0x42:entry + 16 + 0x42 + 2 * units].decode('utf-16-le') == entry_name:
            struct.pack_into('<Q', data, entry, reference)
            image.seek(at)
            image.write(protected(data))
            return
        entry += struct.unpack_from('<H', data, entry + 8)[0]
    sys.exit(f'no entry {entry_name}')


def records(image, size):
    image.seek(0, 2)
    end = image.tell()
    for at in range(0, end, size):
        image.seek(at)
        data = fixed(image.read(size))
        if data is not None and struct.unpack_from('<H', data, 22)[0] & 1:
            yield at, data


def holds_name(data, name):
    for kind, offset in attributes(data):
        if kind == 0x30:
            start, _ = value(data, offset)
            units = data[start + 0x40]
            if data[start + 0x42:start + 0x42 + 2 * units].decode('utf-16-le', 'surrogatepass') == name:
                return True
    return False


def main():
    path, name, action = sys.argv[1:4]
    with open(path, 'r+b') as image:
        size, cluster = boot(image)
        found = [(at, data) for at, data in records(image, size) if holds_name(data, name)]
        # A name moved out to an extension record belongs to the base record.
        base = [struct.unpack_from('<Q', data, 0x20)[0] & 0xFFFFFFFFFFFF for _, data in found]
        if len(found) == 1 and base[0] != 0:
            found = [(at, data) for at, data in records(image, size) if struct.unpack_from('<I', data, 0x2C)[0] == base[0]]
        if len(found) != 1:
            sys.exit(f'{name}: {len(found)} records')
        at, data = found[0]
        if action == 'flags':
            for kind, offset in attributes(data):
                if kind == 0x10:
                    start, _ = value(data, offset)
                    flags = struct.unpack_from('<I', data, start + 0x20)[0]
                    struct.pack_into('<I', data, start + 0x20, flags | int(sys.argv[4], 0))
        elif action == 'attribute-offset':
            struct.pack_into('<H', data, 20, int(sys.argv[4], 0))
        elif action in ('attribute-length', 'name-offset', 'runs-offset'):
            wanted, number = int(sys.argv[4], 0), int(sys.argv[5], 0)
            offset = next(offset for kind, offset in attributes(data) if kind == wanted)
            if action == 'attribute-length':
                struct.pack_into('<I', data, offset + 4, number)
            elif action == 'name-offset':
                struct.pack_into('<H', data, offset + 10, number)
            else:
                if data[offset + 8] != 1:
                    sys.exit(f'{name}: attribute {wanted:#x} is resident')
                struct.pack_into('<H', data, offset + 32, number)
        elif action == 'list-entry':
            field, number = sys.argv[4], sys.argv[5]
            wanted = int(sys.argv[6]) if len(sys.argv) > 6 else 0
            offset = next(offset for kind, offset in attributes(data) if kind == 0x20)
            outside = data[offset + 8] == 1
            if outside:
                # A list outside the record: its data, in its first run.
                first, _ = runs(data, offset)
                length = struct.unpack_from('<Q', data, offset + 48)[0]
                image.seek(first * cluster)
                record, data, start = data, bytearray(image.read(length)), 0
            else:
                start, length = value(data, offset)
            entries, at = [], start
            while at < start + length:
                entries.append(at)
                at += struct.unpack_from('<H', data, at + 4)[0]
            entry = [at for at in entries if struct.unpack_from('<I', data, at)[0] == 0x80][wanted]
            if field == 'type':
                struct.pack_into('<I', data, entry, int(number, 0))
            elif field == 'vcn':
                struct.pack_into('<Q', data, entry + 8, int(number, 0))
            elif field == 'record':
                base_record = record if outside else data
                reference = struct.unpack_from('<I', base_record, 0x2C)[0] | struct.unpack_from('<H', base_record, 16)[0] << 48
                struct.pack_into('<Q', data, entry + 16, reference)
            elif number == 'jump':
                after = entries[entries.index(entry) + 1]
                total = struct.unpack_from('<H', data, entry + 4)[0] + struct.unpack_from('<H', data, after + 4)[0]
                struct.pack_into('<H', data, entry + 4, total)
            else:
                struct.pack_into('<H', data, entry + 4, int(number, 0))
            if outside:
                image.seek(first * cluster)
                image.write(data)
                return
        elif action == 'mft-cut':
            number = struct.unpack_from('<I', data, 0x2C)[0]
            image.seek(0)
            sector = image.read(SECTOR)
            at = struct.unpack_from('<Q', sector, 0x30)[0] * cluster
            image.seek(at)
            data = fixed(image.read(size))
            offset = next(offset for kind, offset in attributes(data) if kind == 0x80)
            struct.pack_into('<QQ', data, offset + 48, number * size, number * size)
        elif action == 'list-sizes':
            offset = next(offset for kind, offset in attributes(data) if kind == 0x20)
            if data[offset + 8] != 1:
                sys.exit(f'{name}: the attribute list is in the record')
            struct.pack_into('<QQQ', data, offset + 40, *[int(sys.argv[4], 0)] * 3)
        elif action == 'fixup':
            raw = protected(data)
            raw[SECTOR - 2] ^= 0xFF
            image.seek(at)
            image.write(raw)
            return
        elif action in ('extension', 'extension-without-data'):
            number = struct.unpack_from('<I', data, 0x2C)[0]
            extensions = [other for other, record in records(image, size)
                          if struct.unpack_from('<Q', record, 0x20)[0] & 0xFFFFFFFFFFFF == number]
            if not extensions:
                sys.exit(f'{name}: no extension record')
            if action == 'extension':
                image.seek(extensions[-1])
                image.write(b'BAAD')
                return
            image.seek(extensions[-1])
            record = fixed(image.read(size))
            for kind, offset in attributes(record):
                if kind == 0x80:
                    struct.pack_into('<I', record, offset, 0x100)
            image.seek(extensions[-1])
            image.write(protected(record))
            return
        elif action == 'rename':
            rename(image, size, cluster, at, data, name, sys.argv[4].encode().decode('unicode_escape'))
            return
        elif action == 'self-alias':
            new = sys.argv[4].encode('utf-16-le')
            reference = struct.unpack_from('<I', data, 0x2C)[0] | struct.unpack_from('<H', data, 16)[0] << 48
            for kind, offset in attributes(data):
                start, _ = value(data, offset)
                if kind == 0x30 and data[start + 0x41] == 2:
                    if 2 * data[start + 0x40] != len(new):
                        sys.exit('the new name must have as many units as the short name')
                    struct.pack_into('<Q', data, start, reference)
                    data[start + 0x42:start + 0x42 + len(new)] = new
        elif action == 'refer':
            other = [record for _, record in records(image, size) if holds_name(record, sys.argv[5])]
            if len(other) != 1:
                sys.exit(f'{sys.argv[5]}: {len(other)} records')
            number = struct.unpack_from('<I', other[0], 0x2C)[0]
            sequence = struct.unpack_from('<H', other[0], 16)[0]
            # The base record's reference, where the name lies in an extension record.
            base = struct.unpack_from('<Q', other[0], 0x20)[0]
            refer(image, at, data, sys.argv[4], base or number | sequence << 48)
            return
        elif action == 'index':
            damage_index(image, at, data, cluster, sys.argv[4])
            return
        elif action == 'place':
            stream = sys.argv[4] if len(sys.argv) > 4 else ''
            for kind, offset in attributes(data):
                units, start = data[offset + 9], struct.unpack_from('<H', data, offset + 10)[0]
                named = data[offset + start:offset + start + 2 * units].decode('utf-16-le')
                if kind == 0x80 and data[offset + 8] == 1 and named == stream:
                    first, count = runs(data, offset)
                    print(first * cluster, count)
                    return
            sys.exit(f'{name}: no data of its own for {stream!r} outside its record')
        else:
            sys.exit(f'unknown action {action}')
        image.seek(at)
        image.write(protected(data))


main()
