/*
 * Tests the embedded asset store, which answers a key with the decompressed content of its
 * Brotli-compressed entry, along with the two helpers it rests on: build_perfect_hash with
 * perfect_hash_slot, and brotli_decompress. The fixture compresses eight entries with the local
 * brotli helper and builds one store through from_entries. Each fixture test then calls lookup,
 * which must give the whole content, or nothing for an absent key or a damaged stream. The
 * standalone tests build a store directly from a seed, displacements and slots ordered by
 * slot_to_key, check placement over many table sizes, and feed the decompressor broken and
 * oversized streams.
 */
#include "context/embedded_asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tessaly::context {
namespace {

// Compresses at quality 9 into a buffer sized to the encoder's worst case, then shrinks it to the
// length the encoder writes back through size.
std::string brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // A zero bound means the library could not give one, so the fallback leaves room for the input
    // plus slack.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void, and this helper returns the stream.
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Views the string's own bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Incompressible, so the stored stream spans several 4 KiB input buffers.
std::string random_bytes(std::size_t n) {
    // A fixed seed makes every run give the same bytes, and each call restarts the generator, so
    // random_bytes(64) and random_bytes(9000) share their first 64 bytes.
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Compresses well, so one stream decodes into many 4 KiB output buffers.
std::string long_script() {
    std::string s;
    // Appends numbered lines until the text reaches 250,000 characters; for i = 2 the line is
    // "export const value2 = 14;\n".
    for (int i = 0; s.size() < 250'000; ++i)
        s += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    return s;
}

const std::string kIndex =
    "<!doctype html>\n<html lang=\"en\"><head><title>Tessaly Client</title></head></html>\n";
const std::string kVersion = "{\n  \"version\": \"1.0.0\",\n  \"buildNumber\": 2\n}\n";
// The explicit length of 16 is needed because the literal holds zero bytes, which would otherwise
// end the string at the first one.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + random_bytes(64);
const std::string kWoff2 = "wOF2" + random_bytes(9000);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kScript = long_script();

class AnEmbeddedAssetStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // empty.txt stores a valid stream of nothing, while broken.js keeps only the first 100
        // bytes of a stream, so its key exists but its stream is cut short.
        std::vector<EmbeddedAssetStore::Entry> entries = {
            {"/index.html", brotli(kIndex)},         {"/version.json", brotli(kVersion)},
            {"/assets/index-X.js", brotli(kScript)}, {"/assets/icon.png", brotli(kPng)},
            {"/assets/font.woff2", brotli(kWoff2)},  {"/assets/logo.svg", brotli(kSvg)},
            {"/assets/empty.txt", brotli("")},       {"/assets/broken.js", brotli(kScript).substr(0, 100)},
        };
        // The second argument is the script digest list, which KeepsTheScriptDigestsInOrder reads
        // back.
        auto built = EmbeddedAssetStore::from_entries(std::move(entries), {"'sha256-a'", "'sha256-b'"});
        ASSERT_TRUE(built) << built.error();
        // Held in an optional so the store can be built here after the fixture exists and reset in
        // the move test.
        store_.emplace(std::move(*built));
    }
    std::optional<EmbeddedAssetStore> store_;
};

TEST_F(AnEmbeddedAssetStore, AnswersEveryKeyWithItsWholeContent) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/index.html", kIndex},    {"/version.json", kVersion},    {"/assets/index-X.js", kScript},
        {"/assets/icon.png", kPng}, {"/assets/font.woff2", kWoff2}, {"/assets/logo.svg", kSvg},
        {"/assets/empty.txt", ""},
    };
    for (const auto& [key, content] : expected) {
        auto found = store_->lookup(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found, content) << key;
    }
    // The size counts all eight entries, broken.js included, so it counts stored keys and not
    // decodable ones.
    EXPECT_EQ(store_->size(), 8u);
}

TEST_F(AnEmbeddedAssetStore, AnswersAbsentForKeysThatLandOnAnotherKeysSlot) {
    // Every slot holds a key, so each of these is compared against a different stored key.
    using namespace std::string_view_literals;
    // The sv literals keep their full length, so "/index.html\0" is 12 bytes and differs from the
    // stored key only by that trailing zero byte.
    for (std::string_view key : {"/nope"sv, "/index.htm"sv, "/index.html/"sv, "index.html"sv, ""sv,
                                 "/INDEX.HTML"sv, "/assets/index-X.js.br"sv, "/index.html\0"sv}) {
        // Looks at the slot the hash picks for the absent key; since it holds some other key,
        // lookup has to compare whole keys rather than trust the slot.
        const EmbeddedAsset& occupant = store_->slot(store_->slot_of(key));
        EXPECT_FALSE(occupant.key.empty());
        EXPECT_NE(occupant.key, key);
        EXPECT_FALSE(store_->lookup(key)) << key;
    }
}

TEST_F(AnEmbeddedAssetStore, AnswersAbsentForADamagedStream) {
    // The key is present, yet a stream that fails to decode must come back as absent rather than
    // partial content.
    EXPECT_FALSE(store_->lookup("/assets/broken.js"));
}

TEST_F(AnEmbeddedAssetStore, DecompressesAnewAndIdenticallyOnEachLookup) {
    auto first = store_->lookup("/assets/index-X.js");
    auto second = store_->lookup("/assets/index-X.js");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Distinct buffers show that each lookup hands back its own freshly decoded string rather than
    // one shared copy.
    EXPECT_NE(first->data(), second->data());
}

TEST_F(AnEmbeddedAssetStore, KeepsTheScriptDigestsInOrder) {
    ASSERT_EQ(store_->script_digests().size(), 2u);
    EXPECT_EQ(store_->script_digests()[0], "'sha256-a'");
    EXPECT_EQ(store_->script_digests()[1], "'sha256-b'");
}

TEST_F(AnEmbeddedAssetStore, StaysValidAfterTheStoreIsMovedAndCopied) {
    // Moving out and then resetting the optional leaves no original object, so both the moved and
    // copied stores must answer on their own.
    EmbeddedAssetStore moved = std::move(*store_);
    store_.reset();
    EmbeddedAssetStore copy = moved;
    EXPECT_EQ(copy.lookup("/version.json"), kVersion);
    EXPECT_EQ(moved.lookup("/index.html"), kIndex);
}

TEST(EmbeddedAssetStoreBuild, RefusesDuplicateKeys) {
    // "/a" appears at positions 0 and 2, and the error text must name it.
    auto built =
        EmbeddedAssetStore::from_entries({{"/a", brotli("1")}, {"/b", brotli("2")}, {"/a", brotli("3")}}, {});
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find("/a"), std::string::npos);
}

TEST(EmbeddedAssetStoreBuild, AnEmptyStoreFindsNothing) {
    // Zero entries still builds, and any key, even the empty one, finds nothing.
    auto built = EmbeddedAssetStore::from_entries({}, {});
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->lookup("/index.html"));
    EXPECT_FALSE(built->lookup(""));
}

TEST(EmbeddedAssetStoreBuild, OverStaticDataFindsWhatThePerfectHashPlaced) {
    const std::vector<std::string> keys = {"/index.html", "/a.js", "/b.css"};
    const std::vector<std::string> stored = {brotli("index"), brotli("a"), brotli("b")};
    std::vector<std::string_view> views(keys.begin(), keys.end());
    // The table gives a seed, displacements and slot_to_key, where slot_to_key[s] is the index of
    // the key placed in slot s.
    auto table = build_perfect_hash(views);
    ASSERT_TRUE(table);
    std::vector<EmbeddedAsset> slots;
    // Lays the slots out in slot order; the bytes spans point into stored, which outlives the
    // store in this test.
    for (std::size_t k : table->slot_to_key) slots.push_back({keys[k], bytes(stored[k])});
    const EmbeddedAssetStore store(table->seed, table->displacements, slots, {});
    EXPECT_EQ(store.lookup("/a.js"), "a");
    EXPECT_EQ(store.lookup("/b.css"), "b");
    EXPECT_EQ(store.lookup("/index.html"), "index");
    EXPECT_FALSE(store.lookup("/c"));
}

TEST(PerfectHash, PutsEveryKeyOnASlotOfItsOwnForManyTableSizes) {
    // Covers a single slot, tiny tables and a few larger ones, each built from scratch.
    for (std::size_t n : {1u, 2u, 3u, 5u, 8u, 26u, 27u, 100u, 333u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i)
            keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
        std::vector<std::string_view> views(keys.begin(), keys.end());
        auto table = build_perfect_hash(views);
        ASSERT_TRUE(table) << n << ": " << table.error();
        ASSERT_EQ(table->slot_to_key.size(), n);
        // n distinct owners among n slots means slot_to_key is a permutation: no key sits in two
        // slots.
        std::set<std::size_t> owners(table->slot_to_key.begin(), table->slot_to_key.end());
        EXPECT_EQ(owners.size(), n) << "slots share a key for n=" << n;
        for (std::size_t i = 0; i < n; ++i) {
            // Recomputing each key's slot from the seed and displacements must land inside the
            // table and on the slot the builder recorded for that key.
            const std::size_t slot = perfect_hash_slot(keys[i], table->seed, table->displacements, n);
            ASSERT_LT(slot, n);
            EXPECT_EQ(table->slot_to_key[slot], i) << keys[i];
        }
    }
}

// Every case must answer absent; none may yield partial output.
TEST(BrotliDecompress, AnswersAbsentForDamagedStreams) {
    const std::string big = brotli(random_bytes(20'000));
    const std::string text = brotli(kScript);
    // Random input barely compresses, so the stream spans more than three 4096-byte buffers, and
    // cutting 5000 bytes off its end removes more than one whole buffer's worth.
    ASSERT_GT(big.size(), 3 * 4096u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"truncated across input buffers", big.substr(0, big.size() - 5000)},
        {"last byte missing", text.substr(0, text.size() - 1)},
        {"stray bytes after the stream", brotli("abc") + "xyz"},
        {"not brotli", "\xff\xff\xff\xff\xff\xff\xff\xff"},
    };
    // The cases include trailing bytes after a complete stream, which must count as damage even
    // though the stream itself decodes.
    for (const auto& [name, stream] : cases) EXPECT_FALSE(brotli_decompress(bytes(stream))) << name;
}

TEST(BrotliDecompress, DecodesStreamsLargerThanTheWorkingBuffers) {
    const std::string data = random_bytes(20'000);
    // About 20,000 random bytes cross many input buffers, and the roughly 250,000-character script
    // crosses many output buffers.
    EXPECT_EQ(brotli_decompress(bytes(brotli(data))), data);
    EXPECT_EQ(brotli_decompress(bytes(brotli(kScript))), kScript);
    // A valid stream of nothing decodes to an empty string, unlike the empty byte run in the
    // damaged cases, which is absent.
    EXPECT_EQ(brotli_decompress(bytes(brotli(""))), "");
}

}  // namespace
}  // namespace tessaly::context
