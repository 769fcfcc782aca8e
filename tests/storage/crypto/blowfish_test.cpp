/*
 * Checks the Blowfish key setup, the single-block ECB calls and the CBC calls against published
 * vectors and against each other. Bytes are built from hex text and results are turned back into
 * hex, so that a mismatch prints readably. The CBC calls keep their running state in the key
 * block's chain, which makes their order matter: a key that has enciphered must be reset before it
 * can decipher the same data from the start. Random data covers the chaining rule, and further
 * tests cover writing the output over the input.
 */
#include "engine/storage/crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/tools/test_seed.h"

namespace korvel {
namespace {

using testing_support::TestSeed;

using TBytes = std::vector<uint8_t>;

// Reads two digits per byte, so "0407" gives 04 07. A single digit left at the end is dropped, and
// an empty text gives no bytes.
TBytes FromHex(std::string_view hex) {
    TBytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Writes the high half of each byte first, in capitals, because the results are compared as text
// with vectors written that way: 0x4E becomes "4E".
std::string ToHex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

std::string ToHex(const TBytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// Takes the low eight bits of one draw per byte. The result depends on the generator's state, so
// adding or reordering calls changes all data drawn later from the same seed.
TBytes RandomBytes(std::mt19937& random, size_t count) {
    TBytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// A key block on the heap, keyed with the given bytes and optional initial vector.
std::unique_ptr<TBlowfishKey> MakeKey(const TBytes& keyBytes, const TBytes* iv = nullptr) {
    auto key = std::make_unique<TBlowfishKey>();
    // A null initial vector is passed on and stands for eight zero bytes. One that is given must
    // hold a whole block of 8 bytes, as only its address is passed.
    BlowfishInit(*key, keyBytes.data(), keyBytes.size(), iv != nullptr ? iv->data() : nullptr);
    return key;
}

// One case as hex text of 16 digits per field. The cipher and plain texts must be in capitals to
// match what ToHex returns.
struct TEcbVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// The published Blowfish ECB test vectors, 8-byte keys; bytes as written, halves big-endian.
const TEcbVector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowfishTest, PublishedEcbVectors) {
    for (const TEcbVector& vector : kEcbVectors) {
        SCOPED_TRACE(std::string("key ") + vector.key + " plain " + vector.plain);
        const auto key = MakeKey(FromHex(vector.key));
        const TBytes plain = FromHex(vector.plain);
        uint8_t block[kBlowfishBlockSize];
        BlowfishEncryptBlock(*key, plain.data(), block);
        EXPECT_EQ(ToHex(block, sizeof block), vector.cipher);
        // Deciphers in place: block holds the cipher text going in and must hold the plain text
        // coming out.
        BlowfishDecryptBlock(*key, block, block);
        EXPECT_EQ(ToHex(block, sizeof block), vector.plain);
    }
}

// The published variable-key-length vectors: the first n bytes of one key, n = 1..24, all
// enciphering FEDCBA9876543210. Lengths that do not divide 72 check that the key cycles across
// P-array words.
TEST(BlowfishTest, PublishedVariableKeyLengthVectors) {
    const TBytes fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const TBytes plain = FromHex("FEDCBA9876543210");
    const char* const kCiphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    for (size_t length = 1; length <= fullKey.size(); ++length) {
        SCOPED_TRACE("key length " + std::to_string(length));
        // Each round sets up a new key from the first length bytes, so nothing of the shorter key
        // before it remains.
        const auto key = MakeKey(TBytes(fullKey.begin(), fullKey.begin() + length));
        uint8_t block[kBlowfishBlockSize];
        BlowfishEncryptBlock(*key, plain.data(), block);
        // The table starts at a key length of 1, hence the shift by one: length 24 reads entry 23,
        // the last.
        EXPECT_EQ(ToHex(block, sizeof block), kCiphers[length - 1]);
    }
}

// The P-array has 18 words of 4 bytes, so key setup can mix in 18 * 4 = 72 key bytes at most. An
// 80-byte key must therefore give the same tables as its first 72 bytes.
TEST(BlowfishTest, KeyBytesPastThe72ndHaveNoEffect) {
    std::mt19937 random(1);
    const TBytes longKey = RandomBytes(random, 80);
    const auto full = MakeKey(longKey);
    const auto cut = MakeKey(TBytes(longKey.begin(), longKey.begin() + 72));
    EXPECT_EQ(std::memcmp(full->sBoxes.data(), cut->sBoxes.data(), sizeof full->sBoxes), 0);
    EXPECT_EQ(full->pArray, cut->pArray);
}

// The published CBC vector: a 16-byte key, initial vector FEDCBA9876543210, and the text
// "7654321 Now is the time for " with its terminating zero, padded with zeros to 32 bytes.
TEST(BlowfishTest, PublishedCbcVectorAndBack) {
    const TBytes iv = FromHex("FEDCBA9876543210");
    const auto key = MakeKey(FromHex("0123456789ABCDEFF0E1D2C3B4A59687"), &iv);
    const TBytes plain = FromHex("37363534333231204E6F77206973207468652074696D6520666F722000000000");
    const char* const kCipher = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";

    TBytes data = plain;
    for (size_t offset = 0; offset < data.size(); offset += kBlowfishBlockSize) {
        // The blocks must go through in order, since each call takes the chain left by the one
        // before. Input and output are the same bytes here.
        BlowfishCbcEncryptBlock(*key, data.data() + offset, data.data() + offset);
    }
    EXPECT_EQ(ToHex(data), kCipher);
    // The chain must end on the last cipher block. Hex digit 48 is where byte 24 begins, so the
    // rest of the text is the last 8 of the 32 bytes.
    EXPECT_EQ(ToHex(key->chain.data(), kBlowfishBlockSize), std::string(kCipher).substr(48));

    // Without this the first block would be deciphered with the last cipher block as its chain
    // instead of the initial vector.
    BlowfishCbcReset(*key);
    TBytes back(data.size());
    for (size_t offset = 0; offset < data.size(); offset += kBlowfishBlockSize) {
        BlowfishCbcDecryptBlock(*key, data.data() + offset, back.data() + offset);
    }
    EXPECT_EQ(ToHex(back), ToHex(plain));
}

TEST(BlowfishTest, InitSetsInitialVectorAndChain) {
    const TBytes keyBytes = FromHex("0123456789ABCDEF");
    const TBytes iv = FromHex("0011223344556677");
    auto key = std::make_unique<TBlowfishKey>();

    // Fills the key block with a nonzero pattern, so that a field BlowfishInit leaves unset shows
    // up instead of passing as zero by luck.
    std::memset(key.get(), 0xA5, sizeof *key);
    BlowfishInit(*key, keyBytes.data(), keyBytes.size(), iv.data());
    EXPECT_EQ(ToHex(key->initialVector.data(), 8), "0011223344556677");
    EXPECT_EQ(ToHex(key->chain.data(), 8), "0011223344556677");

    // The pattern is laid down again to wipe the vector of the first half; the zeros expected
    // below must then come from the init with a null vector.
    std::memset(key.get(), 0xA5, sizeof *key);
    BlowfishInit(*key, keyBytes.data(), keyBytes.size(), nullptr);
    EXPECT_EQ(ToHex(key->initialVector.data(), 8), "0000000000000000");
    EXPECT_EQ(ToHex(key->chain.data(), 8), "0000000000000000");
}

// Random keys and data, with and without an initial vector: CBC decryption undoes encryption, each
// cipher block is the ECB encipherment of the plain block XOR the previous cipher block (the
// initial vector for the first), and the key block's chain ends on the last cipher block.
TEST(BlowfishTest, CbcRoundTripFollowsTheChain) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("KORVEL_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    for (bool withIv : {false, true}) {
        SCOPED_TRACE(withIv ? "with initial vector" : "without initial vector");
        // Without a vector the key gets null, while the check below still needs eight real zero
        // bytes to XOR with the first block.
        const TBytes iv = withIv ? RandomBytes(random, 8) : TBytes(8, 0);
        const auto key = MakeKey(RandomBytes(random, 16), withIv ? &iv : nullptr);
        const size_t blocks = 5;
        const TBytes plain = RandomBytes(random, blocks * kBlowfishBlockSize);

        TBytes cipher(plain.size());
        for (size_t offset = 0; offset < plain.size(); offset += kBlowfishBlockSize) {
            BlowfishCbcEncryptBlock(*key, plain.data() + offset, cipher.data() + offset);
        }
        // After five blocks the chain must equal bytes 32 to 39 of the cipher text.
        EXPECT_EQ(ToHex(key->chain.data(), 8), ToHex(cipher.data() + cipher.size() - 8, 8));

        // Recomputes each cipher block from the ECB call and XorBlock alone. The ECB call works on
        // the same key without needing the chain, and previous moves on to the actual cipher
        // block, so one wrong block does not spoil the checks of the later ones by itself.
        const uint8_t* previous = iv.data();
        for (size_t offset = 0; offset < plain.size(); offset += kBlowfishBlockSize) {
            uint8_t expected[kBlowfishBlockSize];
            XorBlock(plain.data() + offset, previous, expected, kBlowfishBlockSize);
            BlowfishEncryptBlock(*key, expected, expected);
            EXPECT_EQ(ToHex(cipher.data() + offset, 8), ToHex(expected, 8)) << "block " << offset / 8;
            previous = cipher.data() + offset;
        }

        BlowfishCbcReset(*key);
        TBytes back(plain.size());
        for (size_t offset = 0; offset < plain.size(); offset += kBlowfishBlockSize) {
            BlowfishCbcDecryptBlock(*key, cipher.data() + offset, back.data() + offset);
        }
        EXPECT_EQ(ToHex(back), ToHex(plain));
    }
}

TEST(BlowfishTest, CbcResetRestartsTheChain) {
    const TBytes iv = FromHex("0102030405060708");
    const auto key = MakeKey(FromHex("FEDCBA9876543210"), &iv);
    const TBytes plain(24, 0x5A);  // equal blocks: only the chain makes the cipher blocks differ

    // Enciphers the three blocks without resetting first, so that each call goes on from the chain
    // the last call left. The checks below depend on that.
    auto encrypt = [&] {
        TBytes data = plain;
        for (size_t offset = 0; offset < data.size(); offset += 8) {
            BlowfishCbcEncryptBlock(*key, data.data() + offset, data.data() + offset);
        }
        return data;
    };
    const TBytes first = encrypt();
    EXPECT_NE(ToHex(first.data(), 8), ToHex(first.data() + 8, 8));
    // This second run starts from the third cipher block of the first run, not from the initial
    // vector.
    EXPECT_NE(ToHex(encrypt()), ToHex(first)) << "the chain carried over must change the result";

    BlowfishCbcReset(*key);
    EXPECT_EQ(key->chain, key->initialVector);
    EXPECT_EQ(ToHex(encrypt()), ToHex(first));
}

TEST(BlowfishTest, InPlaceMatchesSeparateBuffers) {
    std::mt19937 random(7);
    const TBytes iv = RandomBytes(random, 8);
    const auto key = MakeKey(RandomBytes(random, 16), &iv);
    const TBytes plain = RandomBytes(random, 8);

    using TBlockFunction = void (*)(TBlowfishKey&, const uint8_t*, uint8_t*);
    // Gives the four operations one signature so that a single loop can drive them. The lambdas
    // capture nothing and so convert to plain function pointers.
    const std::pair<const char*, TBlockFunction> kFunctions[] = {
        {"ecb encrypt",
         [](TBlowfishKey& k, const uint8_t* in, uint8_t* out) { BlowfishEncryptBlock(k, in, out); }},
        {"ecb decrypt",
         [](TBlowfishKey& k, const uint8_t* in, uint8_t* out) { BlowfishDecryptBlock(k, in, out); }},
        {"cbc encrypt", BlowfishCbcEncryptBlock},
        {"cbc decrypt", BlowfishCbcDecryptBlock},
    };
    for (const auto& [name, function] : kFunctions) {
        SCOPED_TRACE(name);
        uint8_t separate[kBlowfishBlockSize];
        // Both runs must start from the same chain, or the CBC results would differ for a reason
        // other than the shared buffer.
        BlowfishCbcReset(*key);
        function(*key, plain.data(), separate);
        const auto chainAfterSeparate = key->chain;

        TBytes inPlace = plain;
        BlowfishCbcReset(*key);
        // CBC decryption is the delicate case: the cipher block it overwrites is also the next
        // chain value, so it has to be kept before the output is written. The chain check below
        // catches a lost one.
        function(*key, inPlace.data(), inPlace.data());
        EXPECT_EQ(ToHex(inPlace), ToHex(separate, sizeof separate));
        EXPECT_EQ(key->chain, chainAfterSeparate);
    }
}

// Ten bytes are not a multiple of the 8-byte cipher block, so this also covers a count with a
// remainder. First byte: 00 ^ FF = FF.
TEST(BlowfishTest, XorBlockIncludingInPlace) {
    const TBytes a = FromHex("00FF0F55AA1234567890");
    const TBytes b = FromHex("FFFFF0AA55FEDCBA9876");
    const char* const kExpected = "FF00FFFFFFECE8ECE0E6";
    TBytes out(a.size(), 0xEE);
    XorBlock(a.data(), b.data(), out.data(), out.size());
    EXPECT_EQ(ToHex(out), kExpected);

    TBytes inPlace = a;
    // With a count of 3, bytes 00 FF 0F become FF 00 FF, and 55 and what follows must stay.
    XorBlock(inPlace.data(), b.data(), inPlace.data(), 3);
    EXPECT_EQ(ToHex(inPlace), "FF00FF55AA1234567890") << "only the first n bytes change";
}

}  // namespace
}  // namespace korvel
