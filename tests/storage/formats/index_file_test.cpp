// The index file: its header and descriptor block byte for byte, the
// descriptor operations, the checks at open and after it, verify and
// repair, the cipher, and damaged files.
#include "engine/storage/formats/index_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/formats/index_page.h"
#include "tests/tools/file_bytes.h"
#include "tests/tools/temp_folder.h"
#include "tests/tools/test_index_table.h"
#include "tests/tools/test_seed.h"
#include "tests/tools/value_fixtures.h"

namespace korvel {
namespace {

using testing_support::ErrorOf;

using testing_support::MakeIndex;
using testing_support::ReadFileBytes;
using testing_support::TestSeed;
using testing_support::TIndexFileHarness;
using testing_support::TTempFolder;

// ---- An independent reader of the layout ---------------------------------
// Written from the layout tables alone, so that the file's own codec is not
// checked against itself.

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to uint32_t before the shift because a uint8_t promotes to signed int,
// where a byte of 0x80 or more moved left by 24 would reach the sign bit. The lower three bytes
// fit in an int, so they need no cast.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}
// Overwrites two bytes in place, low byte first, and never grows the image. The caller must pass
// an offset with both bytes inside the vector, since operator[] does not check.
void PutLe16(std::vector<uint8_t>& image, size_t offset, uint16_t value) {
    image[offset] = static_cast<uint8_t>(value);
    image[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// The 32-bit counterpart, under the same rule: all four bytes from offset on must lie inside the
// image. A negative number is passed as its unsigned pattern, as 0x80000000 is for a negative next
// page.
void PutLe32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Decodes the 512-byte header from fixed offsets. The pointer must have 512 readable, already
// deciphered bytes behind it. The fields and the two reserved ranges together cover each byte of
// the header, so a test that checks them all leaves no byte unexamined.
struct RawHeader {
    uint32_t counter = 0;
    uint8_t version = 0;
    std::array<uint8_t, 16> digest{};
    int32_t freeHead = 0;
    int32_t nextPage = 0;
    uint8_t secondaryCount = 0;
    // One entry per descriptor slot: 0 for the primary index, 1 to 30 for the secondary ones, 31
    // for the text index. A value of 0 means that the index has no such page.
    std::array<int32_t, 32> roots{};
    std::array<int32_t, 32> params{};
    uint8_t modified = 0;
    bool reservedZero = false;

    explicit RawHeader(const uint8_t* p) {
        counter = Le32(p);
        version = p[8];
        std::copy_n(p + 9, 16, digest.begin());
        freeHead = static_cast<int32_t>(Le32(p + 25));
        nextPage = static_cast<int32_t>(Le32(p + 29));
        secondaryCount = p[33];
        for (int i = 0; i < 32; ++i) {
            // Two arrays of 32 four-byte numbers stand back to back: roots fill bytes 34 to 161
            // and params 162 to 289, which puts the modified byte at 290.
            roots[i] = static_cast<int32_t>(Le32(p + 34 + 4 * i));
            params[i] = static_cast<int32_t>(Le32(p + 162 + 4 * i));
        }
        modified = p[290];
        // The reserved bytes are 4 to 7, between the counter and the version, and 291 to 511,
        // which is the 221 bytes left after the modified byte.
        reservedZero = AllZero(p + 4, 4) && AllZero(p + 291, 221);
    }
};

// Decodes one 768-byte descriptor slot from fixed offsets. Bytes 63 to 125 are not covered by any
// field here, so the layout test checks that range directly on the file's bytes.
struct RawDescriptor {
    std::string name;
    uint16_t keyLength = 0;
    uint8_t descending = 0, caseInsensitive = 0, unique = 0, compression = 0, fieldCount = 0;
    std::vector<int16_t> fields;           // positions 1 .. up to the last non-zero
    std::vector<int> descendingPositions;  // positions whose per-field flag is set
    uint8_t noCounts = 0, restructure = 0, removeMark = 0;
    bool tailZero = false;

    explicit RawDescriptor(const uint8_t* p) {
        // The name has 60 bytes of room, 1 to 60. Without the cap, a damaged length byte such as
        // 65 would pull the key length at 61 and the reserved bytes after it into the name.
        name.assign(reinterpret_cast<const char*>(p + 1), std::min<uint8_t>(p[0], 60));
        keyLength = Le16(p + 61);
        descending = p[126];
        caseInsensitive = p[127];
        unique = p[128];
        compression = p[129];
        fieldCount = p[130];
        int last = 0;
        for (int i = 1; i <= 128; ++i) {
            // Field numbers are two bytes each and positions count from 1, so position 1 is at 259
            // and position 128 at 513. Remembering the last non-zero position keeps a gap visible:
            // stored numbers 3, 0, 5 decode to three fields, not to one or two.
            if (Le16(p + 257 + 2 * i) != 0) last = i;
            // The per-position flags are single bytes from 131 to 258, directly after the field
            // count at 130 and directly before the field numbers.
            if (p[130 + i] != 0) descendingPositions.push_back(i);
        }
        for (int i = 1; i <= last; ++i) fields.push_back(static_cast<int16_t>(Le16(p + 257 + 2 * i)));
        noCounts = p[515];
        restructure = p[516];
        removeMark = p[517];
        tailZero = AllZero(p + 518, 250);
    }
};

// Starts a fresh engine for each test, since GoogleTest builds a new fixture object every time.
// The helpers work on a file's raw bytes through their own TEngineFile handles, so a test can
// inspect or damage an index file without going through TIndexFile.
class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override { engine_.Start("korvel.lck"); }
    void TearDown() override { engine_.Stop(); }

    // The whole in-memory file, and writing one back in its place.
    std::vector<uint8_t> ReadImage(const std::string& name) {
        // Opens the file through a handle of its own, so the caller must have written out its
        // header, descriptors and pages first. The tests here close their index file before they
        // take an image.
        TEngineFile file(engine_);
        file.SetInMemory(true);
        file.SetFileName(name);
        file.OpenFile();
        std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
        // An empty file skips the read, because data() of an empty vector may be null.
        if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.CloseFile();
        return bytes;
    }
    void WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
        TEngineFile file(engine_);
        file.SetInMemory(true);
        file.SetFileName(name);
        // CreateFile has to start from an empty file here. The cases that write a shortened image,
        // such as 300 bytes, depend on nothing of the longer image before it staying behind.
        file.CreateFile();
        if (!bytes.empty()) file.WriteAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.CloseFile();
    }

    // The grocery table's index file: the built-in primary index, ByName
    // (Name, unique), ByPrice (Price, non-unique, trailing bytes), ByCode
    // (Code, unique, full compression) and a text index on Notes; closed.
    void CreateGroceryIndexes(TIndexFileHarness& h) {
        // Secondary indexes take slots in the order in which they are added, so ByName, ByPrice
        // and ByCode land in 1, 2 and 3. The offsets and the messages of the damage table below
        // depend on that order.
        auto file = h.NewFile();
        file->CreateFile();
        file->SetPrimaryIndex(TIndexDescriptor::BuiltInPrimary());
        file->AddIndexDescriptor(MakeIndex(h.info, "ByName", {1}));
        file->AddIndexDescriptor(MakeIndex(h.info, "ByPrice", {2}, false, kKeyCompressionTrailByte));
        file->AddIndexDescriptor(MakeIndex(h.info, "ByCode", {5}, true, kKeyCompressionFull));
        TIndexDescriptor text = TIndexDescriptor::TextIndex();
        // A fresh text descriptor names no field to index, so the count and the field are set by
        // hand: one field, number 4, the memo. An ordinary secondary index on the same field is
        // refused.
        text.SetKeyFieldCount(1);
        text.SetFieldNumber(1, 4);
        file->SetIndexDescriptor(kTextIndexNumber, text);
        // Passing true writes even when no change is pending. Both parts must go out before the
        // close, since the image helpers see only what is in the file.
        file->WriteHeader(true);
        file->WriteIndexDescriptors(true);
        file->CloseFile();
    }

    TDataEngine engine_;
};

// ---- Layout ---------------------------------------------------------------

TEST_F(IndexFileTest, ANewFileHoldsTheHeaderAndTheDescriptorBlockAtTheirOffsets) {
    TTempFolder folder;
    TIndexFileHarness h(engine_, folder / "items.idx");
    auto file = h.NewFile();
    file->CreateFile();
    file->SetPrimaryIndex(TIndexDescriptor::BuiltInPrimary());
    TIndexDescriptor byName = MakeIndex(h.info, "ByName", {1, 3}, true, kKeyCompressionFull);
    byName.SetCaseInsensitive(true);
    // The argument is a position in the key, not a field number. Position 2 of the key {1, 3} is
    // field 3, and the check below expects the flag at position 2.
    byName.SetFieldDescending(2, true);
    file->AddIndexDescriptor(byName);
    TIndexDescriptor byPrice = MakeIndex(h.info, "ByPrice", {2}, false, kKeyCompressionTrailByte);
    byPrice.SetDescending(true);
    byPrice.SetFieldDescending(1, true);
    byPrice.SetNoCounts(true);
    file->AddIndexDescriptor(byPrice);
    TIndexDescriptor text = TIndexDescriptor::TextIndex();
    text.SetKeyFieldCount(2);
    text.SetFieldNumber(1, 4);
    text.SetFieldNumber(2, 1);
    file->SetIndexDescriptor(kTextIndexNumber, text);
    ASSERT_TRUE(file->WriteHeader(true));
    ASSERT_TRUE(file->WriteIndexDescriptors(true));
    file->CloseFile();

    const std::vector<uint8_t> bytes = ReadFileBytes(h.Name());
    // 25088 is the 512-byte header plus 32 slots of 768 bytes. The block has its full size
    // although only four slots are in use, so pages can start at a fixed offset.
    ASSERT_EQ(bytes.size(), 25088u);
    const RawHeader header(bytes.data());
    EXPECT_EQ(header.counter, 1u);
    EXPECT_EQ(header.version, 6);
    const TMd5Digest digest = Md5DigestString("KORVEL4.00");
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), header.digest.begin()));
    EXPECT_EQ(header.freeHead, 0);
    // Page numbers start at 1, because 0 stands for no page in the root, parameter and free-chain
    // fields. A file without pages therefore has 1 as its next page number.
    EXPECT_EQ(header.nextPage, 1);
    // The count covers slots 1 to 30 only. The primary index and the text index have fixed slots
    // and are not included.
    EXPECT_EQ(header.secondaryCount, 2);
    EXPECT_TRUE(std::all_of(header.roots.begin(), header.roots.end(), [](int32_t r) { return r == 0; }));
    EXPECT_TRUE(std::all_of(header.params.begin(), header.params.end(), [](int32_t r) { return r == 0; }));
    EXPECT_EQ(header.modified, 1);  // the creator's changes were pending when it was written
    EXPECT_TRUE(header.reservedZero);

    // Slot n starts at 512 + 768 * n, so slot 2 is at 2048. Slot 31, the text index, is 23808
    // bytes into the block.
    const auto descriptor = [&](int slot) { return RawDescriptor(bytes.data() + 512 + 768 * slot); };
    const RawDescriptor primary = descriptor(0);
    EXPECT_EQ(primary.name, "");
    EXPECT_EQ(primary.keyLength, 5);
    EXPECT_EQ(primary.unique, 1);
    EXPECT_EQ(primary.fieldCount, 1);
    EXPECT_EQ(primary.fields, std::vector<int16_t>{-1});
    // The bytes are unsigned and widen to int when added, so the sum is 0 only when each of them
    // is 0.
    EXPECT_EQ(primary.descending + primary.caseInsensitive + primary.compression + primary.noCounts, 0);

    const RawDescriptor first = descriptor(1);
    EXPECT_EQ(first.name, "ByName");
    // Name takes 22 key bytes and Qty takes 5. The index is unique, so nothing is added to the 27.
    EXPECT_EQ(first.keyLength, 22 + 5);
    EXPECT_EQ(first.caseInsensitive, 1);
    EXPECT_EQ(first.unique, 1);
    EXPECT_EQ(first.compression, 3);
    EXPECT_EQ(first.fieldCount, 2);
    EXPECT_EQ(first.fields, (std::vector<int16_t>{1, 3}));
    EXPECT_EQ(first.descendingPositions, std::vector<int>{2});
    EXPECT_EQ(first.descending + first.noCounts, 0);

    const RawDescriptor second = descriptor(2);
    EXPECT_EQ(second.name, "ByPrice");
    // Price takes 9 key bytes, and the key of a non-unique index carries a suffix of 4 more, which
    // gives 13. Several key lengths further down follow from the same sum.
    EXPECT_EQ(second.keyLength, 9 + 4);
    EXPECT_EQ(second.descending, 1);
    EXPECT_EQ(second.unique, 0);
    EXPECT_EQ(second.compression, 2);
    EXPECT_EQ(second.fields, std::vector<int16_t>{2});
    EXPECT_EQ(second.descendingPositions, std::vector<int>{1});
    EXPECT_EQ(second.noCounts, 1);

    const RawDescriptor textIndex = RawDescriptor(bytes.data() + 512 + 23808);
    EXPECT_EQ(textIndex.name, "Sys Text");
    EXPECT_EQ(textIndex.keyLength, 68);
    EXPECT_EQ(textIndex.compression, 3);
    EXPECT_EQ(textIndex.noCounts, 1);
    EXPECT_EQ(textIndex.fieldCount, 2);
    EXPECT_EQ(textIndex.fields, (std::vector<int16_t>{4, 1}));

    for (int slot : {0, 1, 2, 31}) {
        const RawDescriptor d = descriptor(slot);
        EXPECT_TRUE(d.tailZero) << slot;
        EXPECT_EQ(d.restructure + d.removeMark, 0) << slot;
        EXPECT_TRUE(AllZero(bytes.data() + 512 + 768 * slot + 63, 63)) << slot;
    }
    // Slots 3 to 30, 28 of them, were never used and must be zero rather than hold whatever was in
    // memory when the block was written.
    EXPECT_TRUE(AllZero(bytes.data() + 512 + 768 * 3, 768 * 28));

    // Opened again, the descriptors are the bytes of their slots.
    file->OpenFile();
    file->CheckHeader();
    EXPECT_EQ(file->GetIndexCount(), 2u);
    for (int slot : {0, 1, 2, 31}) {
        const auto held = file->GetIndexDescriptor(slot).Bytes();
        EXPECT_TRUE(std::equal(held.begin(), held.end(), bytes.begin() + 512 + 768 * slot)) << slot;
    }
    EXPECT_FALSE(file->HeaderModified());
    EXPECT_FALSE(file->DescriptorsModified());
}

// A file made again over one with more indexes, its descriptors written as a
// new file's: in memory only the used slots go out, on disk the whole block,
// and either way the file is byte for byte the one a full block write makes
// on a file never used, every slot of the earlier file gone.
TEST_F(IndexFileTest, ANewFilesDescriptorsMatchAFullBlockWriteOverAnEarlierFile) {
    TTempFolder folder;
    // Each place is a prefix that is joined directly to the file name, so it must end in a
    // separator. Dividing the folder by an empty name gives it that ending.
    for (const std::string& place : {std::string("Memory/"), folder / ""}) {
        SCOPED_TRACE(place);
        const auto image = [&](const std::string& name) {
            return place == "Memory/" ? ReadImage(name) : ReadFileBytes(name);
        };
        // Writes the header but leaves the descriptors pending, so that the caller chooses which
        // of the two descriptor writes comes next. That choice is the one intended difference
        // between the files compared.
        const auto define = [](TIndexFileHarness& h, TIndexFile& file, int secondaries) {
            file.SetPrimaryIndex(TIndexDescriptor::BuiltInPrimary());
            const char* names[] = {"ByName", "ByPrice", "ByCode", "ByNotes"};
            const int16_t fields[] = {1, 2, 5, 3};
            for (int i = 0; i < secondaries; ++i)
                file.AddIndexDescriptor(MakeIndex(h.info, names[i], {fields[i]}));
            TIndexDescriptor text = TIndexDescriptor::TextIndex();
            text.SetKeyFieldCount(1);
            text.SetFieldNumber(1, 4);
            file.SetIndexDescriptor(kTextIndexNumber, text);
            file.WriteHeader(true);
        };

        TIndexFileHarness earlier(engine_, place + "items.idx");
        auto file = earlier.NewFile();
        file->CreateFile();
        // Four secondaries fill slots 1 to 4. The second creation uses only slot 1, so a write
        // that skipped the unused slots without clearing them would leave three old descriptors in
        // the image.
        define(earlier, *file, 4);
        file->WriteIndexDescriptors(true);
        file->CloseFile();
        file->CreateFile();
        define(earlier, *file, 1);
        file->WriteNewIndexDescriptors();
        EXPECT_FALSE(file->DescriptorsModified());
        file->CloseFile();

        TIndexFileHarness fresh(engine_, place + "fresh.idx");
        auto reference = fresh.NewFile();
        reference->CreateFile();
        define(fresh, *reference, 1);
        reference->WriteIndexDescriptors(true);
        reference->CloseFile();

        const std::vector<uint8_t> made = image(earlier.Name());
        ASSERT_EQ(made.size(), 25088u);
        // The comparison includes the header. The file made again must therefore also restart its
        // change counter, or it would differ from the reference, which was created once.
        EXPECT_EQ(made, image(fresh.Name()));

        file->OpenFile();
        EXPECT_EQ(file->GetIndexCount(), 1u);
        // Slots 2 and 4 belonged to the earlier file and must now read as empty. Slots 0, 1 and 31
        // are in use in both files.
        for (int slot : {0, 1, 2, 4, 31}) {
            const auto held = file->GetIndexDescriptor(slot).Bytes();
            EXPECT_TRUE(std::equal(held.begin(), held.end(), made.begin() + 512 + 768 * slot)) << slot;
        }
        EXPECT_EQ(file->GetIndexDescriptor(1).Name(), "ByName");
        EXPECT_EQ(file->GetIndexDescriptor(2).Name(), "");
        EXPECT_EQ(file->GetIndexDescriptor(kTextIndexNumber).Name(), "Sys Text");
        file->CloseFile();
    }
}

TEST_F(IndexFileTest, PagesFollowTheDescriptorBlockOnePageSizeApart) {
    TIndexFileHarness h(engine_);
    auto file = h.Create();
    file->AddIndexDescriptor(MakeIndex(h.info, "ByQty", {3}));
    // Pages are asked for in order because asking for the number just past the last page is what
    // adds one to the file. After the third request the buffer count is 3.
    for (uint32_t n = 1; n <= 3; ++n) {
        TBuffer* buffer = nullptr;
        ASSERT_TRUE(file->GetBuffer(nullptr, 1, n, false, 0, buffer));
        auto& page = static_cast<TPage&>(*buffer);
        page.SetPageType(kPageRootLeaf);
        // Five bytes, the length of a unique key on Qty. Only the last byte varies with the page
        // number, so each page can be told apart in the raw image.
        const std::vector<uint8_t> key = {1, 0x80, 0, 0, static_cast<uint8_t>(n)};
        uint32_t position = 0;
        page.AddEntry(key.data(), static_cast<int32_t>(10 * n), 0, position);
        file->ReleaseBuffer(buffer);
    }
    EXPECT_EQ(file->GetBufferCount(), 3u);
    EXPECT_EQ(file->GetEndOffset(), 25088 + 3 * 1024);
    file->WriteDirtyBuffers(false);
    file->WriteHeader(false);
    file->CloseFile();

    const std::vector<uint8_t> bytes = ReadImage(h.Name());
    ASSERT_EQ(bytes.size(), 25088u + 3 * 1024);
    EXPECT_EQ(RawHeader(bytes.data()).nextPage, 4);
    // Page n starts at 25088 + 1024 * (n - 1), so page 3 is at 27136. Its one entry has the 5-byte
    // key at 13 to 17 and the 4-byte link at 18 to 21. From 22 on the page must be zero.
    const uint8_t* third = bytes.data() + 27136;
    EXPECT_EQ(third[0], kPageRootLeaf);
    EXPECT_EQ(Le16(third + 1), 1);
    EXPECT_EQ(third[17], 3);           // last key byte
    EXPECT_EQ(Le32(third + 18), 30u);  // link
    EXPECT_TRUE(AllZero(third + 22, 1024 - 22));
}

// ---- Header values --------------------------------------------------------

TEST_F(IndexFileTest, HeaderWritesMoveTheCounterOnceAndOnlyWhenDue) {
    TIndexFileHarness h(engine_);
    auto file = h.Create();
    // Later checks compare with this value and not with a fixed number, because Create may already
    // have written the header.
    const uint32_t start = file->GetChangeCount();
    EXPECT_FALSE(file->WriteHeader(false));
    EXPECT_EQ(file->GetChangeCount(), start);
    file->SetRootPage(3, 0);  // unchanged: not modified
    EXPECT_FALSE(file->HeaderModified());
    file->SetFreePage(0);
    file->SetParamsPage(31, 0);
    EXPECT_FALSE(file->HeaderModified());
    // A page is added first so that page 1 exists before an index points at it. The two changes
    // together move the counter by one at the write, not once per change.
    file->IncBufferCount();
    file->SetRootPage(3, 1);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_EQ(file->GetChangeCount(), start + 1);
    // This moves the counter at once and leaves the header pending, whereas the setters above
    // leave the counter alone until a write.
    file->MarkHeaderChanged();
    EXPECT_EQ(file->GetChangeCount(), start + 2);
    EXPECT_TRUE(file->HeaderModified());
    file->WriteHeader(false);

    // The free page is the chain's head, or the next new page.
    EXPECT_EQ(file->GetFreePage(), 2);
    // With one page in the file the next new page is 2, which was the answer while the chain was
    // empty. Once the chain has page 1 at its head, that page is offered before the file grows.
    file->SetFreePage(1);
    EXPECT_EQ(file->GetFreePage(), 1);
    // Here 0 is accepted, because a pointer may say that there is no page. CheckPageNumber is for
    // a page that is about to be used, so it refuses 0 as well as numbers past the last page.
    EXPECT_TRUE(file->IsValidPageNumber(0));
    EXPECT_TRUE(file->IsValidPageNumber(1));
    EXPECT_FALSE(file->IsValidPageNumber(2));
    EXPECT_FALSE(file->IsValidPageNumber(-1));
    EXPECT_EQ(ErrorOf([&] { file->CheckPageNumber(0); }), kErrIndexBuffersCorrupt);
    EXPECT_EQ(ErrorOf([&] { file->CheckPageNumber(2); }), kErrIndexBuffersCorrupt);
    EXPECT_EQ(ErrorOf([&] { file->CheckPageNumber(1); }), 0);
    EXPECT_EQ(ErrorOf([&] { file->SetIndexCount(31); }), kErrIndexLimits);
    EXPECT_THROW(file->GetRootPage(32), std::out_of_range);
}

TEST_F(IndexFileTest, EmptyingResetsTheHeaderAndKeepsTheDescriptors) {
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    auto file = h.NewFile();
    file->OpenFile();
    // Four pages, so that the root page 2, the parameter page 3 and the free page 4 set next all
    // lie inside the file.
    for (uint32_t n = 1; n <= 4; ++n) file->IncBufferCount();
    file->SetRootPage(1, 2);
    file->SetParamsPage(31, 3);
    file->SetFreePage(4);
    // Writing here clears the pending state, so the modified flag checked after EmptyFile can only
    // come from EmptyFile itself.
    file->WriteHeader(true);
    // A copy, not a reference: a reference would compare the slot with itself after the file was
    // emptied.
    const TIndexDescriptor byPrice = file->GetIndexDescriptor(2);
    const uint32_t changes = file->GetChangeCount();

    file->EmptyFile();
    EXPECT_EQ(file->GetChangeCount(), changes) << "the change counter carries on";
    EXPECT_EQ(file->GetBufferCount(), 0u);
    EXPECT_EQ(file->GetFreePage(), 1);
    EXPECT_EQ(file->GetRootPage(1), 0);
    EXPECT_EQ(file->GetParamsPage(31), 0);
    EXPECT_EQ(file->GetIndexCount(), 3u);
    EXPECT_EQ(file->GetIndexDescriptor(2), byPrice);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_EQ(file->GetSize(), 25088);
}

TEST_F(IndexFileTest, AnotherProcessesHeaderWriteIsSeenAndADamagedOneRefused) {
    // The two handles each hold their own header in memory. The reader learns of the writer's
    // changes only when HeaderChanged looks at the file again.
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    auto reader = h.NewFile();
    reader->OpenFile();
    auto writer = h.NewFile();
    writer->OpenFile();
    EXPECT_FALSE(reader->HeaderChanged());
    writer->IncBufferCount();
    writer->SetRootPage(2, 1);
    writer->WriteHeader(false);
    EXPECT_TRUE(reader->HeaderChanged());
    EXPECT_EQ(reader->GetRootPage(2), 1);
    EXPECT_EQ(reader->GetBufferCount(), 1u);

    // A secondary count above 30 or a next page number below 1 written in
    // between is refused at the re-read, and the header held stays.
    for (const auto& [offset, value] : std::vector<std::pair<size_t, uint8_t>>{{33, 31}, {29, 0}}) {
        // Starts from the writer's sound header and changes one field. The next page number is 2
        // at this point, so clearing its low byte at 29 makes the whole number 0.
        std::array<uint8_t, 512> header;
        writer->CopyHeader(header);
        header[offset] = value;
        // The counter has to differ from the one the reader holds. With the same counter the
        // reader could take the header for the one it already knows and never look at the damaged
        // field.
        header[0] = static_cast<uint8_t>(header[0] + 1);
        writer->WriteAt(0, header.data(), 512);
        const uint32_t counter = reader->GetChangeCount();
        EXPECT_EQ(ErrorOf([&] { reader->HeaderChanged(); }), kErrHeaderCorrupt) << offset;
        // A refused header must not be taken over in part. Counter, index count and page count all
        // stay as they were before the re-read.
        EXPECT_EQ(reader->GetChangeCount(), counter);
        EXPECT_EQ(reader->GetIndexCount(), 3u);
        EXPECT_EQ(reader->GetBufferCount(), 1u);
        // The writer has no change of its own pending, so the write is forced. It replaces the
        // damaged header and gives the reader something new to accept before the next case.
        writer->WriteHeader(true);
        EXPECT_TRUE(reader->HeaderChanged());
    }
}

TEST_F(IndexFileTest, GrowthStopsBeforeTheFileWouldPassTheMaximumSize) {
    TIndexFileHarness h(engine_);
    h.Create()->CloseFile();
    // A header whose next page number leaves room for exactly one more page.
    const auto pagesThatFit = static_cast<uint32_t>((engine_.StartValues().MaxFileSize - 25088) / 1024);
    // Patching the next page number into the image spares the test from adding pages until the
    // limit is near.
    std::vector<uint8_t> image = ReadImage(h.Name());
    PutLe32(image, 29, pagesThatFit);
    WriteImage(h.Name(), image);
    auto file = h.NewFile();
    file->OpenFile();
    TBuffer* buffer = nullptr;
    // The patched header counts pagesThatFit - 1 pages, so this request adds the last one that
    // fits. The request after it must fail and leave the count as it was.
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, pagesThatFit, false, 0, buffer));
    file->ReleaseBuffer(buffer);
    EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, pagesThatFit + 1, false, 0, buffer); }),
              kErrTableFull);
    EXPECT_EQ(file->GetBufferCount(), pagesThatFit);
}

// ---- Descriptor operations ------------------------------------------------

TEST_F(IndexFileTest, RemovingASecondaryIndexMovesTheLaterOnesDownWithTheirPages) {
    TIndexFileHarness h(engine_);
    auto file = h.Create();
    // Fills all 30 secondary slots. Root page i and parameter page 100 + i show which index a
    // slot's pages came from once the slots have moved.
    for (int i = 1; i <= 30; ++i) {
        file->AddIndexDescriptor(MakeIndex(h.info, "Idx" + std::to_string(i), {3}));
        file->IncBufferCount();
        file->SetRootPage(i, i);
        file->SetParamsPage(i, 100 + i);
    }
    // Slot 6 moves to 5, and so on up to 30 to 29, each with its root and parameter pages: slot 5
    // then holds parameter page 106 and slot 29 holds root page 30. The vacated slot 30 must be
    // cleared, or Idx30 would appear twice.
    file->DeleteIndexDescriptor(5, true);
    EXPECT_EQ(file->GetIndexCount(), 29u);
    EXPECT_EQ(file->GetIndexDescriptor(4).Name(), "Idx4");
    EXPECT_EQ(file->GetIndexDescriptor(5).Name(), "Idx6");
    EXPECT_EQ(file->GetIndexDescriptor(29).Name(), "Idx30");
    EXPECT_EQ(file->GetRootPage(29), 30);
    EXPECT_EQ(file->GetParamsPage(5), 106);
    EXPECT_EQ(file->GetIndexDescriptor(30), TIndexDescriptor());
    EXPECT_EQ(file->GetRootPage(30), 0);

    // Counting down removes the last index each time, so nothing moves and i always names an index
    // still in use. Idx1 to Idx4 remain.
    for (int i = 29; i > 4; --i) file->DeleteIndexDescriptor(i, true);
    ASSERT_EQ(file->GetIndexCount(), 4u);
    file->DeleteIndexDescriptor(2, true);
    EXPECT_EQ(file->GetIndexCount(), 3u);
    EXPECT_EQ(file->GetIndexDescriptor(1).Name(), "Idx1");
    EXPECT_EQ(file->GetIndexDescriptor(2).Name(), "Idx3");
    EXPECT_EQ(file->GetIndexDescriptor(3).Name(), "Idx4");
    EXPECT_EQ(file->GetRootPage(2), 3);
    EXPECT_EQ(file->GetRootPage(3), 4);
    EXPECT_EQ(file->GetIndexDescriptor(4), TIndexDescriptor());
    // An empty slot removed changes no count.
    file->DeleteIndexDescriptor(20, true);
    EXPECT_EQ(file->GetIndexCount(), 3u);
    EXPECT_TRUE(file->HeaderModified());
    EXPECT_TRUE(file->DescriptorsModified());

    // Without removal an index is only emptied.
    file->DeleteIndexDescriptor(3, false);
    // The root page is given up but the definition stays in its slot, ready to be filled again.
    EXPECT_EQ(file->GetRootPage(3), 0);
    EXPECT_EQ(file->GetIndexDescriptor(3).Name(), "Idx4");
}

TEST_F(IndexFileTest, ThePrimaryIndexIsSetOnlyOverTheBuiltInOneAndIsAlwaysUnique) {
    TIndexFileHarness h(engine_);
    auto file = h.Create();
    ASSERT_TRUE(file->HasDefaultPrimaryIndex());
    TIndexDescriptor byCode = MakeIndex(h.info, "Ignored", {5}, false, kKeyCompressionDupByte);
    // Ten bytes is the length of Code alone. The definition asks for a non-unique index, but the
    // primary index is made unique, and a unique key has no 4-byte suffix.
    byCode.SetKeyLength(10);
    file->SetRootPage(0, 0);
    file->SetPrimaryIndex(byCode);
    const TIndexDescriptor& primary = file->GetIndexDescriptor(0);
    EXPECT_TRUE(primary.Unique());
    EXPECT_EQ(primary.Name(), "");
    EXPECT_EQ(primary.FieldNumber(1), 5);
    EXPECT_EQ(primary.Compression(), kKeyCompressionDupByte);
    EXPECT_FALSE(file->HasDefaultPrimaryIndex());
    // Once a user-defined primary index is in place even the built-in one cannot be set over it.
    // Deleting is the way back, as the next step shows.
    EXPECT_EQ(ErrorOf([&] { file->SetPrimaryIndex(TIndexDescriptor::BuiltInPrimary()); }),
              kErrPrimaryIndexExists);

    // Deleting a user-defined primary index brings back the built-in one.
    file->DeleteIndexDescriptor(0, false);
    EXPECT_TRUE(file->GetIndexDescriptor(0).IsBuiltInPrimary());
    // An index that merely starts with RecordID is not the built-in one.
    TIndexDescriptor byId = MakeIndex(h.info, "", {-1, 3});
    file->SetPrimaryIndex(byId);
    EXPECT_TRUE(file->HasDefaultPrimaryIndex());
    EXPECT_EQ(ErrorOf([&] { file->SetPrimaryIndex(byId); }), kErrPrimaryIndexExists);

    TIndexFileHarness fresh(engine_, "Memory/fresh.idx");
    auto other = fresh.NewFile();
    other->CreateFile();
    TIndexDescriptor withBlob = MakeIndex(fresh.info, "", {1, 6});
    // The exception is caught by hand because ErrorOf gives only the error code, and the name of
    // the refused field matters here too.
    try {
        other->SetPrimaryIndex(withBlob);
        FAIL();
    } catch (const EKORVELEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), kErrInvalidIndexField);
        EXPECT_EQ(e.FieldName(), "Photo");
    }
    TIndexDescriptor tooMany = MakeIndex(fresh.info, "", {1});
    // A descriptor has 128 key positions, so a count of 129 is the first that cannot be stored.
    // Only the count is raised; no further field numbers are set.
    tooMany.SetKeyFieldCount(129);
    EXPECT_EQ(ErrorOf([&] { other->SetPrimaryIndex(tooMany); }), kErrIndexLimits);
}

TEST_F(IndexFileTest, AddingASecondaryIndexRefusesWhatTheTableCannotHold) {
    // One attempt to add an index: the name and key fields to try, and the error expected, with 0
    // meaning that the index is accepted.
    struct Case {
        const char* what;
        std::string name;
        std::vector<int16_t> fields;
        uint16_t error;
    };
    // The rows run in order against one file that already holds ByName, so an accepted row stays
    // and counts for the rows after it. The name with the trailing blank must meet ByName without
    // regard to case.
    const std::vector<Case> cases = {
        {"no name", "", {1}, kErrIndexNameMissing},
        {"not an identifier", "1Qty", {3}, kErrInvalidIndexName},
        {"same trimmed name in another case", "BYNAME ", {3}, kErrIndexExists},
        {"a blank first", " Qty", {3}, kErrInvalidIndexName},
        {"BLOB key field", "ByPhoto", {6}, kErrInvalidIndexField},
        {"accepted", "_Qty", {3}, 0},
        {"memo key field", "ByNotes", {4}, kErrInvalidIndexField},
    };
    TIndexFileHarness h(engine_);
    auto file = h.Create();
    file->AddIndexDescriptor(MakeIndex(h.info, "ByName", {1}));
    for (const Case& c : cases) {
        const uint32_t before = file->GetIndexCount();
        EXPECT_EQ(ErrorOf([&] { file->AddIndexDescriptor(MakeIndex(h.info, c.name, c.fields)); }), c.error)
            << c.what;
        // A refused index must leave the count unchanged; only the accepted row raises it by one.
        EXPECT_EQ(file->GetIndexCount(), before + (c.error == 0 ? 1 : 0)) << c.what;
    }
    EXPECT_TRUE(file->IndexNameExists("BYNAME"));
    EXPECT_TRUE(file->IndexNameExists(""));  // the primary index's empty name
    EXPECT_FALSE(file->IndexNameExists("ByPrice"));

    TIndexDescriptor tooMany = MakeIndex(h.info, "Wide", {1});
    tooMany.SetKeyFieldCount(129);
    EXPECT_EQ(ErrorOf([&] { file->AddIndexDescriptor(tooMany); }), kErrIndexLimits);
    // Two indexes are in the file by now, so the loop adds I2 to I29. The count rises with every
    // addition, which keeps the names distinct.
    while (file->GetIndexCount() < 30)
        file->AddIndexDescriptor(MakeIndex(h.info, "I" + std::to_string(file->GetIndexCount()), {3}));
    EXPECT_EQ(ErrorOf([&] { file->AddIndexDescriptor(MakeIndex(h.info, "OneTooMany", {3})); }),
              kErrIndexLimits);
}

TEST_F(IndexFileTest, SettingAndUpdatingADescriptorTakeTheirOwnParts) {
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    auto file = h.NewFile();
    file->OpenFile();
    file->IncBufferCount();
    // The slot gets a page so that its loss shows: setting a new definition must drop the root
    // page, since the pages of the old key do not fit the new one.
    file->SetRootPage(2, 1);

    TIndexDescriptor definition = MakeIndex(h.info, "ByQty", {3, 5}, false, kKeyCompressionFull);
    definition.SetCaseInsensitive(true);
    definition.SetFieldDescending(2, true);
    definition.SetNoCounts(true);
    auto bytes = definition.Bytes();
    bytes[70] = 0xAA;   // reserved 63 to 125
    bytes[516] = 1;     // restructure flag
    bytes[517] = 1;     // repair mark
    bytes[600] = 0xBB;  // reserved tail
    file->SetIndexDescriptor(2, definition);
    const auto held = file->GetIndexDescriptor(2).Bytes();
    EXPECT_EQ(file->GetRootPage(2), 0);
    EXPECT_EQ(held[516], 0);
    EXPECT_EQ(held[600], 0);
    EXPECT_EQ(held[70], 0);  // not taken
    EXPECT_EQ(file->GetIndexDescriptor(2).Name(), "ByQty");
    // Qty gives 5 bytes, Code 10 and the non-unique suffix 4, 19 in all.
    EXPECT_EQ(file->GetIndexDescriptor(2).KeyLength(), 5 + 10 + 4);
    EXPECT_TRUE(file->GetIndexDescriptor(2).NoCounts());
    EXPECT_TRUE(file->GetIndexDescriptor(2).FieldDescending(2));

    TIndexDescriptor update = MakeIndex(h.info, "Renamed", {5}, true, kKeyCompressionNone);
    // A length no key here could have, so it would stand out if the update took it.
    // UpdateIndexDescriptor takes the name, the key fields and their direction; length, uniqueness
    // and compression stay as they were.
    update.SetKeyLength(999);
    file->UpdateIndexDescriptor(2, update);
    const TIndexDescriptor& updated = file->GetIndexDescriptor(2);
    EXPECT_EQ(updated.Name(), "Renamed");
    EXPECT_EQ(updated.FieldNumber(1), 5);
    EXPECT_EQ(updated.FieldNumber(2), 0);
    EXPECT_FALSE(updated.FieldDescending(2));
    EXPECT_EQ(updated.KeyLength(), 19);  // the rest stays
    EXPECT_FALSE(updated.Unique());
    EXPECT_EQ(updated.Compression(), kKeyCompressionFull);
}

// ---- Open and the header check --------------------------------------------

// A patch of a file image: bytes at an offset, or a change made by a function.
struct Patch {
    // Names the damage in failure messages, so that a failing row can be told from the others in
    // the same loop.
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
};

// Offset of a descriptor byte of a slot in the file.
size_t At(int slot, size_t offset) { return 512 + 768 * static_cast<size_t>(slot) + offset; }
// Changes only the length byte and the characters of the new name. When the new name is shorter,
// the old one's last characters stay in the slot beyond the length. The name may have at most 60
// characters, or it would run into the key length.
void PutName(std::vector<uint8_t>& image, int slot, const std::string& name) {
    image[At(slot, 0)] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), image.begin() + static_cast<ptrdiff_t>(At(slot, 1)));
}
// Positions count from 1. Position 1 of slot 1 is at 512 + 768 + 259 = 1539. The stored key length
// and field count are left alone, so a row that wants them to agree must patch them too.
void PutField(std::vector<uint8_t>& image, int slot, int position, int16_t number) {
    PutLe16(image, At(slot, 257 + 2 * position), static_cast<uint16_t>(number));
}

TEST_F(IndexFileTest, OpeningRefusesFilesOfOtherVersionsSignaturesOrCounts) {
    // An older version and a newer one give different errors: below 6 the version is wrong, above
    // 6 the file is not recognised at all. The last row damages two things at once to fix which
    // check comes first.
    const std::vector<std::pair<Patch, uint16_t>> cases = {
        {{"older version", [](auto& f) { f[8] = 5; }}, kErrWrongVersion},
        {{"version 0", [](auto& f) { f[8] = 0; }}, kErrWrongVersion},
        {{"newer version", [](auto& f) { f[8] = 7; }}, kErrInvalidFile},
        {{"version 255", [](auto& f) { f[8] = 255; }}, kErrInvalidFile},
        {{"foreign signature", [](auto& f) { f[12] ^= 1; }}, kErrInvalidFile},
        {{"31 secondary indexes", [](auto& f) { f[33] = 31; }}, kErrHeaderCorrupt},
        {{"255 secondary indexes", [](auto& f) { f[33] = 255; }}, kErrHeaderCorrupt},
        {{"next page 0", [](auto& f) { PutLe32(f, 29, 0); }}, kErrHeaderCorrupt},
        {{"negative next page", [](auto& f) { PutLe32(f, 29, 0x80000000u); }}, kErrHeaderCorrupt},
        {{"short header", [](auto& f) { f.resize(300); }}, kErrReadFile},
        {{"short descriptor block", [](auto& f) { f.resize(25087); }}, kErrReadFile},
        {{"version checked before the count", [](auto& f) { f[8] = 5, f[33] = 31; }}, kErrWrongVersion},
    };
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    const std::vector<uint8_t> good = ReadImage(h.Name());
    for (const auto& [patch, error] : cases) {
        // Each row starts again from the sound image, so damage does not add up from row to row.
        std::vector<uint8_t> image = good;
        patch.apply(image);
        WriteImage(h.Name(), image);
        auto file = h.NewFile();
        // Caught by hand, because the exception must also name the table and not just carry the
        // code.
        try {
            file->OpenFile();
            ADD_FAILURE() << patch.what << " opened";
        } catch (const EKORVELEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), error) << patch.what;
            EXPECT_EQ(e.TableName(), "Items") << patch.what;
        }
    }
    // With the sound image back in place, the next refusal can only come from the page size in the
    // table's information.
    WriteImage(h.Name(), good);
    h.info.pageSize = 512;
    EXPECT_EQ(ErrorOf([&] { h.NewFile()->OpenFile(); }), kErrHeaderCorrupt);
    // This harness names a file that was never created, so the missing file is reported before any
    // header is read.
    EXPECT_EQ(ErrorOf([&] { TIndexFileHarness(engine_, "Memory/small.idx").NewFile()->OpenFile(); }),
              kErrFileNotFound);
    h.info.pageSize = 0x10000 + 2048;  // only the low 16 bits count
    auto file = h.NewFile();
    file->OpenFile();
    EXPECT_EQ(file->PageSize(), 2048u);
}

// The damaged descriptors of the header check and of verify and repair.
// Slots: 0 built-in primary, 1 ByName (Name), 2 ByPrice (Price, not unique),
// 3 ByCode (Code), 31 the text index on Notes.
struct Damage {
    // One row drives two tests: the header check must refuse the damage, and verify and repair
    // must report exactly the listed lines. The apply function works on a plain, sound grocery
    // image.
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    // Compared as a whole list, so number and order of the messages count. Verify and repair can
    // differ in more than the ending, since a repair may remove the cause of a later message.
    std::vector<std::string> verifyLines;
    std::vector<std::string> repairLines;
    std::function<void(const TIndexFile&)> after;  // what the repair left
    // Speaks of CheckHeader after the repaired parts were written back. OpenFile itself must
    // succeed in either case.
    bool opensAfterRepair = true;
};

std::vector<Damage> Damages() {
    return {
        {"key fields 3, 0, 5",
         [](auto& f) {
             PutField(f, 1, 1, 3), PutField(f, 1, 2, 0), PutField(f, 1, 3, 5);
             // The length 15 is Qty's 5 plus Code's 10, and the count is 2, so both agree with the
             // two real fields. The gap at position 2 is then the only thing to report.
             PutLe16(f, At(1, 61), 15), f[At(1, 130)] = 2;
         },
         {"Invalid field number 0 in index ByName"},
         {"Invalid field number 0 in index ByName, error fixed and field removed from index"},
         [](const TIndexFile& f) {
             EXPECT_EQ(f.GetIndexDescriptor(1).FieldNumber(1), 3);
             EXPECT_EQ(f.GetIndexDescriptor(1).FieldNumber(2), 5);
             EXPECT_EQ(f.GetIndexDescriptor(1).FieldNumber(3), 0);
         }},
        {"a key larger than a third of a page",
         [](auto& f) { PutField(f, 1, 1, 7), PutLe16(f, At(1, 61), 402); },
         {"Invalid key size of 402 for index ByName"},
         {"Invalid key size of 402 for index ByName, error fixed and index removed"},
         [](const TIndexFile& f) {
             // A third of a 1024-byte page is 341 bytes, which 402 exceeds. ByName is taken out of
             // slot 1, and the two indexes after it move down.
             EXPECT_EQ(f.GetIndexCount(), 2u);
             EXPECT_EQ(f.GetIndexDescriptor(1).Name(), "ByPrice");
             EXPECT_EQ(f.GetIndexDescriptor(2).Name(), "ByCode");
         }},
        {"a primary key larger than a third of a page",
         [](auto& f) { PutField(f, 0, 1, 7), PutLe16(f, At(0, 61), 402); },
         {"Invalid key size of 402 for index "},
         {"Invalid key size of 402 for index , error fixed and index removed"},
         [](const TIndexFile& f) {
             // The primary index cannot simply go. The built-in one takes its place, and the
             // secondary count is untouched.
             EXPECT_TRUE(f.GetIndexDescriptor(0).IsBuiltInPrimary());
             EXPECT_EQ(f.GetIndexCount(), 3u);
         }},
        {"a BLOB key field",
         [](auto& f) { PutField(f, 3, 1, 6), PutLe16(f, At(3, 61), 9); },
         {"Invalid field number 6 in index ByCode", "Invalid key size of 0 for index ByCode",
          "Invalid key field count of 1 for index ByCode"},
         {"Invalid field number 6 in index ByCode, error fixed and field removed from index",
          "Invalid key size of 0 for index ByCode, error fixed and index removed",
          "Invalid key field count of 1 for index ByCode, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexCount(), 2u); }},
        {"a field the table does not have",
         [](auto& f) { PutField(f, 2, 2, 99), f[At(2, 130)] = 2; },
         {"Invalid field number 99 in index ByPrice", "Invalid key field count of 2 for index ByPrice"},
         {"Invalid field number 99 in index ByPrice, error fixed and field removed from index",
          "Invalid key field count of 2 for index ByPrice, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(2).KeyFieldCount(), 1); }},
        {"a stored key length that is not the key's",
         [](auto& f) { PutLe16(f, At(2, 61), 9); },
         {"Invalid key size of 9 for index ByPrice"},
         {"Invalid key size of 9 for index ByPrice, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(2).KeyLength(), 13); }},
        {"a stored key field count that is not the key's",
         [](auto& f) { f[At(3, 130)] = 2; },
         {"Invalid key field count of 2 for index ByCode"},
         {"Invalid key field count of 2 for index ByCode, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(3).KeyFieldCount(), 1); }},
        {"a name that is no identifier",
         [](auto& f) { PutName(f, 3, "1Code"); },
         {"Invalid index name for index 1Code"},
         {"Invalid index name for index 1Code, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(3).Name(), "_1Code"); }},
        {"duplicate names",
         [](auto& f) { PutName(f, 3, "byname "); },
         {"Duplicate index name for index ByName", "Duplicate index name for index byname "},
         {"Duplicate index name for index ByName, error fixed"},
         [](const TIndexFile& f) {
             // Verify changes nothing and so meets the clash from both sides. The repair renames
             // the first index to _ByName, after which the second no longer clashes and keeps its
             // name, trailing blank included.
             EXPECT_EQ(f.GetIndexDescriptor(1).Name(), "_ByName");
             EXPECT_EQ(f.GetIndexDescriptor(3).Name(), "byname ");
         }},
        {"a name longer than 60 characters",
         [](auto& f) {
             PutName(f, 2, std::string(60, 'P'));
             // The length byte claims 65, so the name would run on over the key length at 61 and
             // 62 into the reserved bytes at 63 to 65, which the next line fills with letters.
             // Those letters must not turn up in the repaired name.
             f[At(2, 0)] = 65;
             f[At(2, 63)] = 'x', f[At(2, 64)] = 'y', f[At(2, 65)] = 'z';
         },
         {"Invalid index name (too long) for index " + std::string(60, 'P')},
         {"Invalid index name (too long) for index " + std::string(60, 'P') + ", error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(2).FullName(), std::string(60, 'P')); }},
        {"a primary index with a name, not unique",
         [](auto& f) { PutName(f, 0, "Prim"), f[At(0, 128)] = 0; },
         // Verified as it stands, the key of a non-unique index lacks its suffix.
         {"Invalid primary index definition", "Invalid key size of 5 for index Prim"},
         {"Invalid primary index definition, error fixed"},
         [](const TIndexFile& f) { EXPECT_TRUE(f.GetIndexDescriptor(0).IsBuiltInPrimary()); }},
        {"a primary index without key fields",
         [](auto& f) { PutField(f, 0, 1, 0); },
         {"Invalid primary index definition", "Invalid key size of 0 for index ",
          "Invalid key field count of 1 for index "},
         {"Invalid primary index definition, error fixed"},
         [](const TIndexFile& f) { EXPECT_TRUE(f.GetIndexDescriptor(0).IsBuiltInPrimary()); }},
        {"a compression mode that does not exist",
         [](auto& f) { f[At(1, 129)] = 4; },
         {"Invalid key compression of 4 for index ByName"},
         {"Invalid key compression of 4 for index ByName, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(1).Compression(), 0); }},
        {"a text index of another definition",
         [](auto& f) { PutName(f, 31, "Text"), f[At(31, 129)] = 1; },
         {"Invalid index definition for index Text"},
         {"Invalid index definition for index Text, error fixed"},
         [](const TIndexFile& f) {
             // The text index has one fixed definition, so both the name and the compression come
             // back to their standard values. Only its key fields are the table's choice.
             EXPECT_EQ(f.GetIndexDescriptor(31).Name(), "Sys Text");
             EXPECT_EQ(f.GetIndexDescriptor(31).Compression(), 3);
         }},
        {"a text index on a number",
         [](auto& f) { PutField(f, 31, 1, 3); },
         {"Invalid field number 3 in index Sys Text", "Invalid key field count of 1 for index Sys Text"},
         {"Invalid field number 3 in index Sys Text, error fixed and field removed from index",
          "Invalid key field count of 1 for index Sys Text, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetIndexDescriptor(31).KeyFieldCount(), 0); }},
        {"a free page past the end",
         [](auto& f) { PutLe32(f, 25, 1); },
         {"Invalid free index page pointer"},
         {"Invalid free index page pointer, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetFreePage(), 1); },
         false},
        {"root and parameter pages past the end",
         [](auto& f) { PutLe32(f, 34 + 4 * 2, 7), PutLe32(f, 162 + 4 * 31, 2); },
         {"Invalid root page pointer for index ByPrice", "Invalid data root page pointer for index Sys Text"},
         {"Invalid root page pointer for index ByPrice, error fixed",
          "Invalid data root page pointer for index Sys Text, error fixed"},
         [](const TIndexFile& f) { EXPECT_EQ(f.GetRootPage(2), 7); },
         false},
    };
}

TEST_F(IndexFileTest, TheHeaderCheckRefusesEveryDamagedDescriptor) {
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    const std::vector<uint8_t> good = ReadImage(h.Name());
    {
        // The undamaged file has to pass first; otherwise the refusals below would prove nothing
        // about the damage.
        auto file = h.NewFile();
        file->OpenFile();
        EXPECT_EQ(ErrorOf([&] { file->CheckHeader(); }), 0);
    }
    for (const Damage& damage : Damages()) {
        std::vector<uint8_t> image = good;
        damage.apply(image);
        WriteImage(h.Name(), image);
        auto file = h.NewFile();
        // Opening is left outside ErrorOf on purpose: these damages must get past OpenFile and be
        // caught by CheckHeader alone.
        file->OpenFile();
        EXPECT_EQ(ErrorOf([&] { file->CheckHeader(); }), kErrHeaderCorrupt) << damage.what;
    }
}

TEST_F(IndexFileTest, VerifyReportsWithoutChangingAndRepairFixesSoThatTheFileOpens) {
    TIndexFileHarness h(engine_);
    CreateGroceryIndexes(h);
    const std::vector<uint8_t> good = ReadImage(h.Name());
    {
        auto file = h.NewFile();
        file->OpenFile();
        std::vector<std::string> lines;
        // A return of true means that nothing was found. On a sound file verify and repair must
        // agree on that and report no line.
        EXPECT_TRUE(file->RepairHeader([&](const std::string& l) { lines.push_back(l); }, true));
        EXPECT_TRUE(file->RepairHeader([&](const std::string& l) { lines.push_back(l); }, false));
        EXPECT_TRUE(lines.empty());
    }
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> image = good;
        damage.apply(image);
        WriteImage(h.Name(), image);
        auto file = h.NewFile();
        file->OpenFile();
        std::array<uint8_t, 512> headerBefore;
        // The header and all 32 descriptors are copied by value before verifying, so that any
        // change verify makes in memory shows in the comparison afterwards.
        file->CopyHeader(headerBefore);
        std::vector<TIndexDescriptor> before;
        for (int i = 0; i < 32; ++i) before.push_back(file->GetIndexDescriptor(i));

        // Verifying twice and getting the same lines shows that the first pass did not quietly
        // mend or remember anything.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::string> lines;
            EXPECT_FALSE(file->RepairHeader([&](const std::string& l) { lines.push_back(l); }, true));
            EXPECT_EQ(lines, damage.verifyLines);
        }
        std::array<uint8_t, 512> headerAfter;
        file->CopyHeader(headerAfter);
        EXPECT_EQ(headerAfter, headerBefore);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(file->GetIndexDescriptor(i), before[i]) << i;
        EXPECT_FALSE(file->HeaderModified());
        EXPECT_FALSE(file->DescriptorsModified());

        std::vector<std::string> lines;
        // The result tells whether errors were found, not whether any remain, so a repair that
        // fixes everything still answers false.
        EXPECT_FALSE(file->RepairHeader([&](const std::string& l) { lines.push_back(l); }, false));
        EXPECT_EQ(lines, damage.repairLines);
        damage.after(*file);
        // Both parts must be marked as changed, whichever of them was damaged, because the two
        // writes below are not forced and would otherwise leave the file as it was.
        EXPECT_TRUE(file->HeaderModified());
        EXPECT_TRUE(file->DescriptorsModified());
        file->WriteHeader(false);
        file->WriteIndexDescriptors(false);
        file->CloseFile();

        auto reopened = h.NewFile();
        reopened->OpenFile();
        EXPECT_EQ(ErrorOf([&] { reopened->CheckHeader(); }), damage.opensAfterRepair ? 0 : kErrHeaderCorrupt);
    }
}

// ---- The cipher -----------------------------------------------------------

TEST_F(IndexFileTest, AnEncryptedFileEnciphersTheHeaderAndTheDescriptorBlockEachAsOneBuffer) {
    TIndexFileHarness h(engine_);
    std::unique_ptr<TCipherKey> key = engine_.InitCipherKey(Md5DigestString("basil"));
    // The table holds only a bare pointer, so the key object here must outlive each use of it. It
    // is set before the file is created, which makes the first write an enciphered one.
    h.table.cipherKey = key.get();
    CreateGroceryIndexes(h);
    std::vector<uint8_t> image = ReadImage(h.Name());
    ASSERT_EQ(image.size(), 25088u);
    EXPECT_NE(image[8], 6);  // the version is not readable without the key

    // Deciphered piece by piece, the file is the plain layout.
    TCipherKey& k = *key;
    // Header and descriptor block are deciphered in two calls because they were enciphered as two
    // buffers, 512 and 24576 bytes long. The calls work in place, so the image is plain
    // afterwards.
    engine_.DecryptBuffer(k, std::span<uint8_t>(image.data(), 512));
    engine_.DecryptBuffer(k, std::span<uint8_t>(image.data() + 512, 24576));
    const RawHeader header(image.data());
    EXPECT_EQ(header.version, 6);
    EXPECT_EQ(header.secondaryCount, 3);
    EXPECT_EQ(RawDescriptor(image.data() + 512 + 768 * 2).name, "ByPrice");
    EXPECT_EQ(RawDescriptor(image.data() + 512 + 23808).name, "Sys Text");

    auto file = h.NewFile();
    file->OpenFile();
    file->CheckHeader();
    EXPECT_EQ(file->GetIndexDescriptor(3).Name(), "ByCode");

    // Another handle's header write is seen through the cipher.
    auto writer = h.NewFile();
    writer->OpenFile();
    writer->IncBufferCount();
    writer->SetRootPage(1, 1);
    writer->WriteHeader(false);
    EXPECT_TRUE(file->HeaderChanged());
    EXPECT_EQ(file->GetRootPage(1), 1);
    EXPECT_EQ(file->GetBufferCount(), 1u);

    // Without the key the file is not one of this engine's.
    file->CloseFile();
    // Both handles that used the key are closed before the table loses it.
    writer->CloseFile();
    h.table.cipherKey = nullptr;
    // Only some error is asked for, not a certain one. Which check refuses the file depends on
    // what the enciphered bytes happen to look like as a version or a signature.
    EXPECT_NE(ErrorOf([&] { h.NewFile()->OpenFile(); }), 0);
}

// ---- Damaged files --------------------------------------------------------

// Builds a file with pages of every kind: a two-level tree for ByName
// (compressed leaves), a root leaf for the primary index, a text-index
// parameter page and a page on the free chain.
std::vector<uint8_t> BuildFileWithPages(TIndexFileHarness& h,
                                        const std::function<std::vector<uint8_t>(const std::string&)>& read) {
    // Unlike the grocery file, this one has only two secondary indexes, and its ByName is not
    // unique, so its keys carry the 4-byte suffix. ByPrice gets no page at all.
    auto file = h.NewFile();
    file->CreateFile();
    file->SetPrimaryIndex(TIndexDescriptor::BuiltInPrimary());
    file->AddIndexDescriptor(MakeIndex(h.info, "ByName", {1}, false, kKeyCompressionFull));
    file->AddIndexDescriptor(MakeIndex(h.info, "ByPrice", {2}, false, kKeyCompressionTrailByte));
    TIndexDescriptor text = TIndexDescriptor::TextIndex();
    text.SetKeyFieldCount(1);
    text.SetFieldNumber(1, 4);
    file->SetIndexDescriptor(kTextIndexNumber, text);

    // Fetches a page, adding it when the number is the next one, and marks it modified so that
    // WriteDirtyBuffers will write it. The buffer is released at once, but the reference is used
    // until that write, so the cache must not be cleared in between.
    const auto page = [&](int32_t index, uint32_t number) -> TPage& {
        TBuffer* buffer = nullptr;
        file->GetBuffer(nullptr, index, number, false, 0, buffer);
        file->ReleaseBuffer(buffer);
        buffer->SetModified(true);
        return static_cast<TPage&>(*buffer);
    };
    // Pages 2 and 3: leaves of ByName; page 1 their root.
    TPage& root = page(1, 1);
    TPage& left = page(1, 2);
    TPage& right = page(1, 3);
    left.SetPageType(kPageLeaf);
    right.SetPageType(kPageLeaf);
    const uint32_t l = left.KeyLength();
    int32_t record = 1;
    for (TPage* leaf : {&left, &right}) {
        // Record numbers run on across both leaves, 1 to 12 and 13 to 24. The keys rise from Apple
        // 100 to Apple 111 and then from Pear 100 to Pear 111, so the tree is in order.
        for (int k = 0; k < 12; ++k, ++record) {
            std::vector<uint8_t> key(l, 0);
            key[0] = 1;
            const std::string name = (leaf == &left ? "Apple " : "Pear ") + std::to_string(100 + k);
            std::copy(name.begin(), name.end(), key.begin() + 1);
            // The last key byte is the lowest byte of the suffix. The records stop at 24, so one
            // byte is enough and the other three stay zero.
            key[l - 1] = static_cast<uint8_t>(record);
            // The current key count as position puts each entry behind the ones already there,
            // which is right only because the keys are made in ascending order.
            uint32_t position = leaf->GetKeyCount();
            leaf->AddEntry(key.data(), record, 0, position);
        }
    }
    left.SetNextPage(3);
    right.SetPriorPage(2);
    root.SetPageType(kPageRootInner);
    uint32_t position = 0;
    // Each root entry has the first key of a leaf, the leaf's page number as its link, and 12 as
    // the number of keys below it. Entries are counted from 1.
    root.AddEntry(left.GetEntryKey(1), 2, 12, position);
    root.AddEntry(right.GetEntryKey(1), 3, 12, position);
    file->SetRootPage(1, 1);
    // Page 4: the primary index's root leaf.
    TPage& primary = page(0, 4);
    primary.SetPageType(kPageRootLeaf);
    // Also 24 entries, one for each record that ByName holds.
    for (int32_t r = 1; r <= 24; ++r) {
        const std::vector<uint8_t> key = {1, 0x80, 0, 0, static_cast<uint8_t>(r)};
        uint32_t at = primary.GetKeyCount();
        primary.AddEntry(key.data(), r, 0, at);
    }
    file->SetRootPage(0, 4);
    // Page 5: the text index's parameter page; page 6 free.
    TPage& params = page(31, 5);
    params.SetPageType(kPageTextParams);
    // The page is set to its full data size first, as the loop after it takes its bound from
    // DataSize. The pattern fills the page with varied bytes instead of zeros.
    params.SetFullDataSize();
    for (uint32_t i = 0; i < params.DataSize(); ++i) params.Data()[i] = static_cast<uint8_t>(i * 7);
    file->SetParamsPage(31, 5);
    // The 0 ends the free chain, so page 6 is both its head and its last page.
    page(kNoIndexNumber, 6).MakeFreePage(0);
    file->SetFreePage(6);

    file->WriteDirtyBuffers(false);
    file->WriteHeader(true);
    file->WriteIndexDescriptors(true);
    // A check before closing makes sure that the file is sound, so that whatever the readers meet
    // later comes from the damage.
    file->CheckHeader();
    file->CloseFile();
    // Read only after the close, when all pages, the header and the descriptors are in the file.
    return read(h.Name());
}

// Everything a reader may do with a file: open, check, verify, and read
// every page for every index and for none, through the cache and directly.
// Answers the number of pages read whole.
size_t ReadEverything(TIndexFileHarness& h, const std::vector<uint8_t>& image) {
    auto file = h.NewFile();
    try {
        file->OpenFile();
    } catch (const EKORVELEngineError&) {
        return 0;
    }
    size_t read = 0;
    try {
        // A refusal here is swallowed and the reading goes on, so that the page code is also run
        // with descriptors the check would have stopped.
        file->CheckHeader();
    } catch (const EKORVELEngineError&) {
    }
    // Verify stands outside any try block. It must report damage through its lines; an exception
    // from it would leave this function and fail the test.
    file->RepairHeader([](const std::string&) {}, true);
    const uint32_t pageSize = file->PageSize();
    // Counts the whole pages the image really has. The header's own number may be damaged and
    // cannot be used for that.
    const uint64_t inFile = image.size() > 25088 ? (image.size() - 25088) / pageSize : 0;
    // One page more than the image holds is tried, so that reading past the end is covered, and 16
    // is the ceiling when a damaged header claims a huge number. An image cut to three whole pages
    // whose header still says six gives min(6, 4, 16) = 4.
    const uint32_t pages =
        static_cast<uint32_t>(std::min<uint64_t>({file->GetBufferCount(), inFile + 1, 16}));
    std::vector<uint8_t> raw(pageSize);
    // Each page is read under indexes it does not belong to as well, so key length and compression
    // often disagree with what the page holds.
    for (int32_t index : {0, 1, 2, 31, kNoIndexNumber}) {
        for (uint32_t n = 1; n <= pages; ++n) {
            try {
                TBuffer* buffer = nullptr;
                if (!file->GetBuffer(nullptr, index, n, false, 0, buffer)) continue;
                auto& page = static_cast<TPage&>(*buffer);
                uint64_t sum = 0;
                // A text parameter page holds plain data, not entries, so there are no keys to
                // walk through.
                if (page.GetPageType() != kPageTextParams) {
                    for (uint32_t e = 1; e <= page.GetKeyCount(); ++e) {
                        // Touching the last byte of each key shows that the whole key length lies
                        // in readable memory, also for a key that had to be put together from a
                        // compressed page.
                        sum += page.GetEntryKey(e)[page.KeyLength() - 1];
                        sum += static_cast<uint64_t>(page.GetEntryPointer(e));
                        sum += static_cast<uint64_t>(page.GetEntryKeyCount(e));
                    }
                }
                sum += static_cast<uint64_t>(page.GetTotalKeyCount());
                page.WriteToDisk(raw.data());
                file->ReleaseBuffer(buffer);
                // Every entry's bytes were read, so the sanitizers saw them.
                volatile uint64_t sink = sum;
                (void)sink;
                // Reached only when nothing was thrown on the way, so a page that raised an error
                // part of the way through is not counted.
                ++read;
            } catch (const EKORVELEngineError&) {
            }
            // A fresh cache for the next page and setting.
            file->ClearBuffers();
        }
    }
    return read;
}

TEST_F(IndexFileTest, DamagedFilesRaiseEngineErrorsAndNeverReadOutOfBounds) {
    const uint32_t seed = TestSeed();
    // The seed is printed and also put in the trace, so that a failing run can be repeated with
    // the same damage.
    std::printf("KORVEL_TEST_SEED=%u\n", seed);
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to n - 1. The argument must not be 0, because n - 1 would wrap round to the largest
    // size_t.
    const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    for (bool encrypted : {false, true}) {
        TIndexFileHarness h(engine_, encrypted ? "Memory/sealed.idx" : "Memory/plain.idx");
        std::unique_ptr<TCipherKey> key = engine_.InitCipherKey(Md5DigestString("thyme"));
        // The key is made in both rounds but attached only in the second, and before the file is
        // built. In that round the damage below falls on the enciphered bytes.
        if (encrypted) h.table.cipherKey = key.get();
        const std::vector<uint8_t> good =
            BuildFileWithPages(h, [&](const std::string& name) { return ReadImage(name); });
        ASSERT_EQ(good.size(), 25088u + 6 * 1024);
        size_t pagesRead = 0;
        for (int trial = 0; trial < 1500; ++trial) {
            std::vector<uint8_t> image = good;
            // The trials take turns, so each of the five kinds of damage gets 300 of the 1500.
            switch (trial % 5) {
                case 0:  // bits anywhere
                    for (size_t k = 1 + below(4); k > 0; --k) image[below(image.size())] ^= 1 << below(8);
                    break;
                case 1:  // the header and the descriptors in use
                    for (size_t k = 1 + below(3); k > 0; --k) {
                        // Even odds choose between a header byte and a byte in slots 0 to 3, which
                        // are offsets 512 to 3583.
                        const size_t offset = below(2) ? below(512) : 512 + 768 * below(4) + below(768);
                        image[offset] = static_cast<uint8_t>(random());
                    }
                    break;
                case 2:  // page headers and the first entries
                    // Hits one to three bytes within the first 64 of a page, where the page type,
                    // the key count and the first entries are.
                    for (size_t k = 1 + below(3); k > 0; --k)
                        image[25088 + 1024 * below(6) + below(64)] = static_cast<uint8_t>(random());
                    break;
                case 3:  // extreme values in 16-bit and 32-bit fields of pages
                {
                    // The offset stops at 1019, so the four bytes written end at 1022 at the
                    // latest and stay inside the chosen page. Offsets need not line up with a
                    // field, so a value may also straddle two of them.
                    const size_t offset = 25088 + 1024 * below(6) + below(1020);
                    // Zero, all bits set and the two ends of the signed range cover 32-bit fields.
                    // The last value, 0xFFFF, gives one 16-bit field its maximum and sets the two
                    // bytes after it to zero.
                    const uint32_t value =
                        std::array<uint32_t, 5>{0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF}[below(5)];
                    PutLe32(image, offset, value);
                    break;
                }
                default:  // cut short
                    // The new length is always below the old one and may be 0, which leaves an
                    // empty file. Cuts can fall in the header, in the descriptor block or inside a
                    // page.
                    image.resize(below(image.size()));
                    break;
            }
            WriteImage(h.Name(), image);
            // With the header intact, a trial can add up to 30: six pages, each under five index
            // numbers. A file that does not open adds nothing.
            pagesRead += ReadEverything(h, image);
            ASSERT_FALSE(HasFatalFailure()) << "trial " << trial;
        }
        std::printf("%s: %zu pages read from damaged files\n", encrypted ? "encrypted" : "plain", pagesRead);
        // Most damage leaves the file open, so that the page reader meets it.
        EXPECT_GT(pagesRead, 1500u * 10);
    }
}

}  // namespace
}  // namespace korvel
