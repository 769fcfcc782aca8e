// The engine component's events as the engine's replaceable operations: an
// assigned event is what the engine runs, with the component as sender and
// the engine's values passed through both ways; a cleared one, or the
// defaults, give the engine its built-in operation back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/engine/korvel_engine.h"
#include "engine/storage/core/engine_hooks.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/values/locale_string_list.h"

namespace korvel::components {
namespace {

class KorvelEngineEventsTest : public ::testing::Test {
protected:
    void SetUp() override { engine_ = &TKORVELEngine::NewInstance(); }
    void TearDown() override {
        engine_->ResetEngineDefaults();
        TKORVELEngine::FreeInstance();
    }
    TKORVELEngine& Component() { return *engine_; }
    TDataEngine& Core() { return engine_->Engine(); }

    // A toy cipher: the key block is the 16 key bytes and a chain byte; each
    // block is XORed with the key and the chain byte, which counts blocks.
    void InstallToyCipher() {
        Component().SetOnCryptoInit(
            [this](TKORVELEngine& sender, std::span<const uint8_t> key, std::vector<uint8_t>& outData) {
                senders_.push_back(&sender);
                outData.assign(key.begin(), key.end());
                outData.push_back(0);
            });
        auto block = [this](TKORVELEngine& sender, std::span<uint8_t> data, std::span<uint8_t, 8> buffer) {
            senders_.push_back(&sender);
            for (size_t i = 0; i < 8; ++i) buffer[i] ^= static_cast<uint8_t>(data[i] ^ data[16]);
            ++data[16];
        };
        Component().SetOnEncryptBlock(block);
        Component().SetOnDecryptBlock(block);
        Component().SetOnCryptoReset([this](TKORVELEngine& sender, std::span<uint8_t> data) {
            senders_.push_back(&sender);
            data[16] = 0;
            ++resets_;
        });
    }

    std::vector<TKORVELEngine*> senders_;
    int resets_ = 0;

private:
    TKORVELEngine* engine_ = nullptr;
};

TEST_F(KorvelEngineEventsTest, CipherEventsReplaceTheBuiltInCipher) {
    InstallToyCipher();
    const TMd5Digest digest = Md5DigestString("Groceries!");
    const auto key = Core().InitCipherKey(digest);
    ASSERT_FALSE(key->IsBuiltIn());
    ASSERT_EQ(key->Size(), 17u);

    // Two whole blocks, chained 0 and 1; the last 4 bytes stay plain.
    std::vector<uint8_t> buffer(20, 0xAA);
    Core().EncryptBuffer(*key, buffer);
    std::vector<uint8_t> expected(20, 0xAA);
    for (size_t i = 0; i < 16; ++i) expected[i] ^= static_cast<uint8_t>(digest[i % 8] ^ (i / 8));
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(resets_, 1);
    Core().DecryptBuffer(*key, buffer);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20, 0xAA));
    EXPECT_EQ(resets_, 2);
    EXPECT_TRUE(std::all_of(senders_.begin(), senders_.end(), [&](auto* s) { return s == &Component(); }));

    // A table's password check goes through the same events.
    const TMd5Digest check = MakePasswordCheckValue(Core(), digest);
    EXPECT_TRUE(PasswordMatchesCheckValue(Core(), check, digest));
    EXPECT_FALSE(PasswordMatchesCheckValue(Core(), check, Md5DigestString("Vegetables")));

    // Cleared, the engine makes its own keys again.
    Component().SetOnCryptoInit(nullptr);
    Component().SetOnEncryptBlock(nullptr);
    Component().SetOnDecryptBlock(nullptr);
    Component().SetOnCryptoReset(nullptr);
    const auto builtIn = Core().InitCipherKey(digest);
    EXPECT_TRUE(builtIn->IsBuiltIn());
    std::vector<uint8_t> blowfish(16, 0xAA);
    Core().EncryptBuffer(*builtIn, blowfish);
    EXPECT_NE(blowfish, std::vector<uint8_t>(expected.begin(), expected.begin() + 16));
    Core().DecryptBuffer(*builtIn, blowfish);
    EXPECT_EQ(blowfish, std::vector<uint8_t>(16, 0xAA));
}

TEST_F(KorvelEngineEventsTest, CompressionEventsReplaceTheBuiltInCompression) {
    // A toy compression: the bytes reversed, then the level.
    std::vector<int> levels;
    Component().SetOnCompress(
        [&](TKORVELEngine& sender, std::span<const uint8_t> in, uint8_t level, std::vector<uint8_t>& out) {
            EXPECT_EQ(&sender, &Component());
            levels.push_back(level);
            out.assign(in.rbegin(), in.rend());
            out.push_back(level);
        });
    Component().SetOnDecompress(
        [&](TKORVELEngine& sender, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
            EXPECT_EQ(&sender, &Component());
            out.assign(in.rbegin() + 1, in.rend());
        });
    const std::vector<uint8_t> input = {'m', 'i', 'l', 'k'};
    const std::vector<uint8_t> packed = Core().CompressBuffer(input, 7);
    EXPECT_EQ(packed, (std::vector<uint8_t>{'k', 'l', 'i', 'm', 7}));
    EXPECT_EQ(levels, std::vector<int>{7});
    EXPECT_EQ(Core().DecompressBuffer(packed), input);

    // A failing event is the engine's compression error.
    Component().SetOnCompress([](TKORVELEngine&, std::span<const uint8_t>, uint8_t, std::vector<uint8_t>&) {
        throw std::runtime_error("no room");
    });
    EXPECT_THROW(Core().CompressBuffer(input, 7), std::exception);

    // The defaults give zlib back.
    Component().ResetEngineDefaults();
    EXPECT_FALSE(Component().OnCompress());
    const std::vector<uint8_t> zlib = Core().CompressBuffer(input, 7);
    ASSERT_FALSE(zlib.empty());
    EXPECT_EQ(zlib[0], 0x78);
    EXPECT_EQ(Core().DecompressBuffer(zlib), input);
}

TEST_F(KorvelEngineEventsTest, TextIndexEventsFilterTextsAndWords) {
    std::vector<std::string> seen;
    Component().SetOnTextIndexFilter([&](TKORVELEngine& sender, const std::string& tableName,
                                         const std::string& fieldName, std::string& textToIndex) {
        EXPECT_EQ(&sender, &Component());
        seen.push_back(tableName + "." + fieldName);
        std::transform(textToIndex.begin(), textToIndex.end(), textToIndex.begin(), ::toupper);
    });
    Component().SetOnTextIndexTokenFilter([&](TKORVELEngine&, const std::string& tableName,
                                              const std::string& fieldName, const std::string& token,
                                              bool& include) {
        EXPECT_TRUE(include);
        seen.push_back(tableName + "." + fieldName + ":" + token);
        include = token != "the";
    });

    EXPECT_EQ(Core().DoTextIndexFilter("Items", "Notes", "fresh milk"), "FRESH MILK");
    // Names reach the events as the engine's short texts.
    const std::string longName(300, 'n');
    Core().DoTextIndexFilter(longName, "Notes", "x");
    EXPECT_EQ(seen.back(), std::string(255, 'n') + ".Notes");

    seen.clear();
    TLocaleStringList words;
    Core().SplitTextIntoWords("Items", "Notes", "the cat, the hat", words, DefaultTextIndexSpaceChars(),
                              DefaultTextIndexIncludeChars(), true, false);
    std::vector<std::string> listed;
    for (int32_t i = 0; i < words.Count(); ++i) listed.push_back(words.Strings(i));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"cat", "hat"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"Items.Notes:the", "Items.Notes:cat", "Items.Notes:the",
                                              "Items.Notes:hat"}));

    // Cleared, texts and words go in as they are.
    Component().SetOnTextIndexFilter(nullptr);
    Component().SetOnTextIndexTokenFilter(nullptr);
    EXPECT_EQ(Core().DoTextIndexFilter("Items", "Notes", "fresh milk"), std::nullopt);
    EXPECT_TRUE(Core().DoTokenFilter("Items", "Notes", "the"));
}

}  // namespace
}  // namespace korvel::components
