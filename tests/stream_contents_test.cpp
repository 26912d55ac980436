// Reading and hashing streams on the in-memory volume. The expected digests
// were computed by sha256sum from the same bytes.
#include "streams/stream_contents.h"

#include "memory_volume.h"

#include <gtest/gtest.h>

namespace {

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    // 131 is odd, so the first term runs through all 256 byte values, and the second shifts that
    // run by one every 997 bytes. Blocks therefore differ: byte 0 is 0, while byte 1048576 is 1051
    // & 0xFF = 27, so a block hashed twice or out of order shows in the digest.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
    return data;
}

constexpr std::size_t Block = 1 << 20;

class StreamContentsTest : public testing::Test {
protected:
    StreamContentsTest() : data(volume.Dir("C:\\data")) {}

    StreamContents Read(const std::string& object, const std::string& stream, bool directory = false) {
        // A new reader for each call lets no reader state pass between cases, which matters where
        // they take the hash routines away in turn.
        StreamReader reader;
        const std::u16string name = mem::StreamName(mem::Wide(stream));
        mem::Node* node = volume.Find(mem::Wide("C:\\data\\" + object));
        // The size is looked up among the node's streams, then its backup records, and stays -1
        // when neither has the name. The object must already be in the volume, as node is
        // dereferenced at once.
        std::int64_t size = -1;
        for (const auto& info : node->streams) {
            if (info.name == name) size = info.size;
        }
        for (const auto& record : node->backup) {
            if (record.header.name == name) size = record.header.size;
        }
        return reader.Read(mem::Wide("\\\\?\\C:\\data\\" + object).c_str(), name, directory, size);
    }

    // Must stay declared before data, a reference into it, because members are initialised in this
    // order.
    mem::Volume volume;
    mem::Node& data;
};

TEST_F(StreamContentsTest, HashesEachStreamInBlocksOfAMebibyte) {
    data.File("f").Stream("abc", "abc").Stream("empty", "").Stream("big", Pattern(3 * Block + 5)).Stream("exact", Pattern(Block));
    data.Dir("d").Stream("note", "abc");
    // reads counts the requests including the last one, which finds the end: 3 * Block + 5 takes
    // three full blocks, one of 5 bytes and one empty, so 5; exactly one Block takes 2 and an
    // empty stream 1.
    const struct {
        std::string object;
        std::string stream;
        bool directory;
        std::string sha256;
        std::size_t reads;
    } cases[] = {
        {"f", "abc", false, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 2},
        {"f", "empty", false, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 1},
        {"f", "big", false, "6ea8090bd38af86f06cf172df4f9eec5f8a9609d2c94dd36208705606b4b14fe", 5},
        {"f", "exact", false, "994e67a7dc332eed611a580365ac477f2ff149f988fa81315ed1ac6757f4f74c", 2},
        {"d", "note", true, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 2},
    };
    for (const auto& c : cases) {
        // Cleared to count the reads of one case alone. streamsOpened is not cleared, so its index
        // 4 below is the fifth case, the directory's.
        volume.streamReadSizes.clear();
        const StreamContents contents = Read(c.object, c.stream, c.directory);
        EXPECT_EQ(contents.readError, 0u) << c.stream;
        EXPECT_EQ(contents.sha256, c.sha256) << c.stream;
        EXPECT_EQ(contents.noHash, "") << c.stream;
        EXPECT_EQ(contents.zone, std::nullopt) << c.stream;
        EXPECT_EQ(volume.streamReadSizes, std::vector<os::DWORD>(c.reads, Block)) << c.stream;
    }
    EXPECT_EQ(Read("f", "big").bytesRead, 3 * Block + 5);
    // A file's streams as its listing opens it; a directory's own, never a link's target's.
    EXPECT_EQ(volume.streamsOpened.front(), "\\\\?\\C:\\data\\f :abc:$DATA 0A000000");
    EXPECT_EQ(volume.streamsOpened[4], "\\\\?\\C:\\data\\d :note:$DATA 0A200000");
    EXPECT_EQ(volume.openHandles, 0);
}

TEST_F(StreamContentsTest, DataThatCannotBeReadGivesTheCodeAndNoHash) {
    mem::Node& file = data.File("f").Stream("gone", "abc").Stream("broken", Pattern(2 * Block)).Stream("locked", "x");
    file.streamData[u":gone:$DATA"].openError = os::ERROR_FILE_NOT_FOUND;  // listed, then gone
    // The failure is placed at 1048577 of 2097152 bytes, behind the first block, so data may
    // already have been hashed; the digest must be empty all the same.
    file.streamData[u":broken:$DATA"].readError = std::pair<std::size_t, os::DWORD>{Block + 1, os::ERROR_IO_DEVICE};
    file.streamData[u":locked:$DATA"].openError = os::ERROR_SHARING_VIOLATION;
    // Stream returns the node, so this error is set on the file g itself and not on its stream.
    data.File("g").Stream("x", "abc").openError = os::ERROR_ACCESS_DENIED;
    const struct {
        std::string object;
        std::string stream;
        os::DWORD code;
    } cases[] = {
        {"f", "gone", os::ERROR_FILE_NOT_FOUND},
        {"f", "broken", os::ERROR_IO_DEVICE},
        {"f", "locked", os::ERROR_SHARING_VIOLATION},
        {"g", "x", os::ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        const StreamContents contents = Read(c.object, c.stream);
        EXPECT_EQ(contents.readError, c.code) << c.stream;
        EXPECT_EQ(contents.sha256, "") << c.stream;
    }
    EXPECT_EQ(volume.openHandles, 0);
}

TEST_F(StreamContentsTest, DataThatIsOnlyCiphertextIsNotReadAndNoFailure) {
    data.File("f").Stream("s", "abc").streamData[u":s:$DATA"].openError = os::ERROR_FILE_ENCRYPTED;
    const StreamContents contents = Read("f", "s");
    // The encrypted flag takes the place of an error code, so a caller has to check it as well as
    // readError.
    EXPECT_TRUE(contents.encrypted);
    EXPECT_EQ(contents.readError, 0u);
    EXPECT_EQ(contents.sha256, "");
    EXPECT_EQ(contents.bytesRead, 0u);
}

TEST_F(StreamContentsTest, WithoutTheSystemsHashTheDataIsStillReadAndEachResultSaysWhy) {
    data.File("f").Stream("Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    // A missing library is reported through the first routine wanted from it; the other cases
    // remove one routine each and expect its name.
    const struct {
        std::vector<std::string> libraries;
        std::vector<std::string> routines;
        std::string why;
    } cases[] = {
        {{"bcrypt.dll"}, {}, "BCryptOpenAlgorithmProvider is not available"},
        {{}, {"BCryptOpenAlgorithmProvider"}, "BCryptOpenAlgorithmProvider is not available"},
        {{}, {"BCryptGetProperty"}, "BCryptGetProperty is not available"},
        {{}, {"BCryptCreateHash"}, "BCryptCreateHash is not available"},
        {{}, {"BCryptHashData"}, "BCryptHashData is not available"},
        {{}, {"BCryptFinishHash"}, "BCryptFinishHash is not available"},
    };
    for (const auto& c : cases) {
        volume.missingLibraries = c.libraries;
        volume.missingEntryPoints = c.routines;
        const StreamContents contents = Read("f", "Zone.Identifier");
        EXPECT_EQ(contents.readError, 0u) << c.why;
        EXPECT_EQ(contents.sha256, "") << c.why;
        EXPECT_EQ(contents.noHash, c.why);
        // The section line takes 16 bytes and ZoneId=3 takes 10, each with its CR LF.
        EXPECT_EQ(contents.bytesRead, 26u) << c.why;
        ASSERT_TRUE(contents.zone) << c.why;
        EXPECT_EQ(contents.zone->at(0).number, 3) << c.why;
    }
}

TEST_F(StreamContentsTest, AZoneIdentifierOfAtMost64KiBIsParsed) {
    const std::string text = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/a.exe\r\n";
    // Differs from the usual spelling in case only and must still count, while Zone.Identifier2 in
    // d must not.
    data.File("a").Stream("zone.IDENTIFIER", text);
    // The spaces make b exactly ZoneIdentifierLimit long and c one byte longer, so the two pin
    // both sides of the limit.
    data.File("b").Stream("Zone.Identifier", text + std::string(ZoneIdentifierLimit - text.size(), ' '));
    data.File("c").Stream("Zone.Identifier", text + std::string(ZoneIdentifierLimit + 1 - text.size(), ' '));
    data.File("d").Stream("Zone.Identifier2", text);
    data.Dir("e").Stream("Zone.Identifier", text);
    const StreamContents a = Read("a", "zone.IDENTIFIER");
    ASSERT_TRUE(a.zone);
    // The section line is no entry of its own, so ZoneId is at 0 and HostUrl at 1.
    ASSERT_EQ(a.zone->size(), 2u);
    EXPECT_EQ(a.zone->at(1).value, u"https://example.com/a.exe");
    EXPECT_TRUE(Read("b", "Zone.Identifier").zone);
    EXPECT_FALSE(Read("c", "Zone.Identifier").zone);
    EXPECT_FALSE(Read("d", "Zone.Identifier2").zone);
    EXPECT_TRUE(Read("e", "Zone.Identifier", true).zone);
    // The hash covers the whole stream all the same.
    EXPECT_EQ(Read("c", "Zone.Identifier").bytesRead, ZoneIdentifierLimit + 1);
}

}  // namespace
