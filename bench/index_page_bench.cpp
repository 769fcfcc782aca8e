// Index leaf pages packed (WriteToDisk) and unpacked (ReadFromDisk) per
// second for each key compression mode, and the bytes per key each mode
// achieves, on a grocery table's keys in 4096-byte pages:
//   ids     8-character base-62 ids, a unique string(8) key of 10 bytes
//   names   product names, a non-unique string(40) key: 42 bytes + RecordID
//   prices  shelf prices, a non-unique BCD key: 9 bytes + RecordID
// Each page is filled in key order until one more key would not fit.
// Counters: keys per page, and packed bytes per key (page header excluded).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/core/data_engine.h"
#include "engine/storage/formats/index_file.h"
#include "engine/storage/formats/index_page.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/key_encoding.h"

namespace {

using namespace korvel;

// Builds three sorted key sets once, fills one leaf page from a set in a chosen compression mode,
// and times turning that page into raw bytes or back. The initializer of kRegistered adds a Pack
// and an Unpack benchmark for each pairing of key set and mode before main runs. On first use
// TheFixture builds the engine, the in-memory index file and the keys; FullLeaf then makes the
// page outside the timed loop. The benchmarks share that file and rewrite the descriptor of its
// index 1, so they must run one after another.
constexpr uint32_t kPageSize = 4096;

// Answers with constants what the index file asks of its table. It describes no fields, because
// StringKey and Prices deliver keys that are already encoded.
class BenchTable : public TTableFileOwner, public TIndexTableInfo {
public:
    std::string TableName() const override { return "Products"; }
    std::string DatabaseName() const override { return "Memory"; }
    bool InTransaction() const override { return false; }
    void MarkWritten() override {}
    bool Written() const override { return false; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return true; }
    // Pack and Unpack size their raw buffers by the same constant, so a whole page fits in them.
    uint32_t GetIndexPageSize() const override { return kPageSize; }
    uint32_t GetLocaleId() const override { return 0; }
    uint32_t GetFieldCount() const override { return 0; }
    const TFieldDescriptor* FindFieldDescriptor(int32_t) const override { return nullptr; }
};

// keyLength counts the whole key, including the RecordID suffix of a non-unique set. The sort and
// the index descriptor both rely on every key having exactly this length.
struct KeySet {
    const char* name;
    uint16_t keyLength;
    bool unique;
    std::vector<std::vector<uint8_t>> keys;  // sorted
};

TFieldDescriptor StringField(uint16_t size) {
    TFieldDescriptor f;
    f.type = kFieldTypeString;
    f.size = size;
    ComputeFieldPhysicalSize(f);
    return f;
}

// A key of one string segment, with a RecordID suffix when not unique.
std::vector<uint8_t> StringKey(const TFieldDescriptor& field, const std::string& text, bool unique,
                               int32_t id) {
    // One leading byte, the field's key bytes and, for a non-unique key, 4 bytes of RecordID:
    // string(40) gives 1 + 41 + 4 = 46.
    std::vector<uint8_t> key(1 + GetFieldKeySize(field) + (unique ? 0 : 4), 0);
    std::vector<uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    EncodeKeySegment(field, value, false, std::span<uint8_t>(key.data(), 1 + GetFieldKeySize(field)), 0,
                     false);
    // The id fills the last 4 bytes, behind the segment, so equal texts still give different keys.
    // A unique key ignores id.
    if (!unique) EncodeIntegerKey(id, std::span<uint8_t, 4>(key.data() + key.size() - 4, 4));
    return key;
}

KeySet Ids(std::mt19937& random) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const TFieldDescriptor field = StringField(8);
    KeySet set{"ids", static_cast<uint16_t>(1 + GetFieldKeySize(field)), true, {}};
    for (int i = 0; i < 2000; ++i) {
        std::string id(8, ' ');
        // The modulus 62 leaves out the terminating zero of kDigits. With 62^8 possible ids, a
        // repeat among 2000 is very unlikely.
        for (char& c : id) c = kDigits[random() % 62];
        set.keys.push_back(StringKey(field, id, true, 0));
    }
    return set;
}

KeySet Names(std::mt19937& random) {
    const std::vector<std::string> brands = {"Alpine",    "Bakers Pride", "Country Fresh",  "Golden Acre",
                                             "Happy Hen", "Nordic",       "Organic Valley", "Sunny Side"};
    const std::vector<std::string> products = {"Apple Juice",    "Basmati Rice",   "Butter",
                                               "Cheddar Cheese", "Chicken Breast", "Eggs",
                                               "Greek Yogurt",   "Orange Juice",   "Pasta Fusilli",
                                               "Rolled Oats",    "Whole Milk",     "Wholemeal Bread"};
    const std::vector<std::string> sizes = {"250g", "500g", "1kg", "6 pack", "12 pack", "1L", "2L"};
    const TFieldDescriptor field = StringField(40);
    KeySet set{"names", static_cast<uint16_t>(1 + GetFieldKeySize(field) + 4), false, {}};
    for (int32_t id = 1; id <= 2000; ++id) {
        // There are only 8 * 12 * 7 = 672 different names for 2000 rows, so names must repeat and
        // neighbouring sorted keys share long beginnings, which gives the compression modes
        // something to save.
        const std::string name = brands[random() % brands.size()] + " " +
                                 products[random() % products.size()] + " " + sizes[random() % sizes.size()];
        set.keys.push_back(StringKey(field, name, false, id));
    }
    return set;
}

KeySet Prices(std::mt19937& random) {
    KeySet set{"prices", static_cast<uint16_t>(1 + kBcdKeySize + 4), false, {}};
    for (int32_t id = 1; id <= 2000; ++id) {
        // 0.49 to 24.99 in steps of 0.10, most ending in 9.
        const TCurrency cents = 49 + 10 * static_cast<TCurrency>(random() % 250);
        std::vector<uint8_t> key(set.keyLength, 0);
        key[0] = 1;
        // Cents times 100 are ten-thousandths: 49 becomes 4900. The key is laid out by hand as
        // byte 0, the price in bytes 1 to 8 and the id in bytes 9 to 12, 13 bytes in all.
        EncodeCurrencyKey(cents * 100, std::span<uint8_t, 8>(key.data() + 1, 8));
        EncodeIntegerKey(id, std::span<uint8_t, 4>(key.data() + 9, 4));
        set.keys.push_back(key);
    }
    return set;
}

struct Fixture {
    TDataEngine engine;
    BenchTable table;
    // Declared after engine and table, which it is built on, so that it is destroyed before them.
    std::unique_ptr<TIndexFile> file;
    std::vector<KeySet> sets;

    Fixture() {
        engine.Start("korvel.lck");
        file = std::make_unique<TIndexFile>(engine, table, table);
        file->SetInMemory(true);
        file->SetFileName("Memory/products.idx");
        file->CreateFile();
        // One generator with a fixed seed runs through the three sets in turn, so runs are
        // repeatable, but drawing more numbers in Ids also changes Names and Prices. The order of
        // the calls must match the names in kRegistered, since benchmarks pick a set by its index.
        std::mt19937 random(20240611);
        sets.push_back(Ids(random));
        sets.push_back(Names(random));
        sets.push_back(Prices(random));
        // Every key of a set is keyLength bytes long: compare exactly that much.
        for (KeySet& set : sets) {
            const size_t length = set.keyLength;
            std::sort(set.keys.begin(), set.keys.end(), [length](const auto& a, const auto& b) {
                return std::memcmp(a.data(), b.data(), length) < 0;
            });
        }
    }

    // A leaf of the key set's index in the mode, filled in key order until
    // one more key would not fit.
    std::unique_ptr<TPage> FullLeaf(const KeySet& set, uint8_t mode) {
        TIndexDescriptor d;
        d.SetKeyLength(set.keyLength);
        d.SetUnique(set.unique);
        d.SetCompression(mode);
        // The descriptor has to be in place before CreatePage(1), so that the new page takes its
        // key length and compression from it.
        file->SetIndexDescriptor(1, d);
        auto page = file->CreatePage(1);
        page->SetPageType(kPageLeaf);
        int32_t record = 1;
        for (const auto& key : set.keys) {
            // The keys come sorted, so inserting at the current key count appends and keeps the
            // page in order.
            uint32_t position = page->GetKeyCount();
            // A true result means the page has become too full with this key already in it, so the
            // key is taken out again and the page keeps the largest number that fits.
            if (page->AddEntry(key.data(), record++, 0, position)) {
                page->RemoveEntry(position);
                break;
            }
        }
        return page;
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

uint32_t PackedBytes(const TPage& page) {
    // An uncompressed leaf spends the key length plus 4 bytes on an entry, so bytes/key is fixed
    // there: 14 for ids, 50 for names and 17 for prices.
    return page.IsCompressedLeaf() ? page.GetPackedSize() : page.GetKeyCount() * (page.KeyLength() + 4);
}

void Pack(benchmark::State& state, size_t setIndex, uint8_t mode) {
    Fixture& f = TheFixture();
    auto page = f.FullLeaf(f.sets[setIndex], mode);
    std::vector<uint8_t> raw(kPageSize);
    for (auto _ : state) {
        page->WriteToDisk(raw.data());
        benchmark::DoNotOptimize(raw.data());
    }
    // Items are keys, not pages; dividing the rate by keys/page gives pages per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * page->GetKeyCount());
    state.counters["keys/page"] = page->GetKeyCount();
    state.counters["bytes/key"] = static_cast<double>(PackedBytes(*page)) / page->GetKeyCount();
}

void Unpack(benchmark::State& state, size_t setIndex, uint8_t mode) {
    Fixture& f = TheFixture();
    auto page = f.FullLeaf(f.sets[setIndex], mode);
    std::vector<uint8_t> raw(kPageSize);
    page->WriteToDisk(raw.data());
    // A second page made from the descriptor FullLeaf has just set, so it reads the bytes in the
    // mode they were written in. The counters still come from the source page.
    auto reader = f.file->CreatePage(1);
    for (auto _ : state) {
        reader->ReadFromDisk(raw.data());
        benchmark::DoNotOptimize(reader->Data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * page->GetKeyCount());
    state.counters["keys/page"] = page->GetKeyCount();
    state.counters["bytes/key"] = static_cast<double>(PackedBytes(*page)) / page->GetKeyCount();
}

// The value is of no interest; the initializer is there to register the benchmarks. The position
// in modes is itself the compression mode passed on, so s = 1 and m = 3 register "Pack/names/FULL"
// with mode 3.
const int kRegistered = [] {
    const std::array<const char*, 4> modes = {"NONE", "DUPBYTE", "TRAILBYTE", "FULL"};
    const std::array<const char*, 3> sets = {"ids", "names", "prices"};
    for (size_t s = 0; s < sets.size(); ++s) {
        for (uint8_t m = 0; m < modes.size(); ++m) {
            const std::string suffix = std::string("/") + sets[s] + "/" + modes[m];
            benchmark::RegisterBenchmark(("Pack" + suffix).c_str(), Pack, s, m);
            benchmark::RegisterBenchmark(("Unpack" + suffix).c_str(), Unpack, s, m);
        }
    }
    return 0;
}();

}  // namespace
