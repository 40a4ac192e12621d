/*
 * Builds and queries a minimal perfect-hash table that maps asset keys to brotli-compressed bytes,
 * and decompresses a hit on every lookup. A store either borrows spans over static data or,
 * through from_entries, owns its data in a shared Owned block that its spans point into.
 * build_perfect_hash puts each key in a bucket, then searches for one displacement pair per bucket
 * that lands its keys on free slots. perfect_hash_slot repeats the same hashing, so a lookup
 * reaches the slot the builder chose. lookup still compares the key, because a key outside the
 * table also hashes to some slot.
 */
#include "context/embedded_asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace tessaly::context {

namespace {

// Caps both the input chunk handed to the decoder and the output buffer drained after each decoder
// call.
constexpr std::size_t kWorkingBuffer = 4096;
// Keys per bucket on average; small buckets place quickly even in a table without spare slots.
constexpr std::size_t kBucketLoad = 4;
// Number of seeds build_perfect_hash tries, from 0 upward, before it reports failure.
constexpr std::uint64_t kSeedAttempts = 4096;

// Adds a constant, then twice xor-shifts and multiplies, so each input bit affects the whole
// result; it scrambles the seed and then the FNV value twice.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// bucket chooses which displacement pair applies to the key, and f1 and f2 combine with that pair
// in displace.
struct KeyHash {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};

// FNV-1a over the key, then two rounds of a 64-bit finaliser for well-spread bits.
KeyHash hash_key(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // The high half of a gives the bucket and its low half gives f1, while a second mix gives f2,
    // so the three parts are not simply equal.
    const std::uint64_t a = mix64(h);
    const std::uint64_t b = mix64(a);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
            static_cast<std::uint32_t>(b)};
}

// Unsigned wrap-around is intended: the builder and the lookup compute the same value.
std::size_t displace(const KeyHash& h, Displacement d, std::size_t slot_count) {
    // Example: f1 = 10, f2 = 3, d1 = 2, d2 = 1 and slot_count = 8 give (20 + 3 + 1) % 8 = 0.
    return static_cast<std::size_t>((std::uint64_t{h.f1} * d.d1 + h.f2 + d.d2) % slot_count);
}

// Deleter that lets unique_ptr destroy the brotli decoder on every return path.
struct BrotliDecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::size_t perfect_hash_slot(std::string_view key, std::uint64_t seed,
                              std::span<const Displacement> displacements, std::size_t slot_count) {
    const KeyHash h = hash_key(key, seed);
    const Displacement d =
        displacements.empty() ? Displacement{} : displacements[h.bucket % displacements.size()];
    return displace(h, d, slot_count);
}

std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
    const std::size_t n = keys.size();
    // With no keys there are no slots, so the result is an empty table with seed 0.
    if (n == 0) return PerfectHash{};
    if (n > std::size_t{UINT32_MAX}) return std::unexpected("too many keys for one table");
    {
        // Duplicates are found on a sorted copy, where equal keys sit side by side; two equal keys
        // would always hash alike and no seed could separate them.
        std::vector<std::string_view> sorted(keys.begin(), keys.end());
        std::ranges::sort(sorted);
        if (auto dup = std::ranges::adjacent_find(sorted); dup != sorted.end())
            return std::unexpected("duplicate key " + std::string(*dup));
    }

    // Ceiling division: for n = 10 and a load of 4, this gives 3 buckets.
    const std::size_t bucket_count = (n + kBucketLoad - 1) / kBucketLoad;
    std::vector<KeyHash> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    std::vector<std::size_t> order(bucket_count);
    std::vector<std::size_t> trial;

    // Each seed rehashes every key and starts placement from scratch with new buckets and a fresh
    // table.
    for (std::uint64_t seed = 0; seed < kSeedAttempts; ++seed) {
        for (auto& b : buckets) b.clear();
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = hash_key(keys[i], seed);
            buckets[hashes[i].bucket % bucket_count].push_back(i);
        }
        // The fullest buckets go first, while most slots are still free.
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::ranges::stable_sort(
            order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

        // There are exactly n slots for n keys, so a full placement fills every slot with a
        // distinct key index.
        PerfectHash table{seed, std::vector<Displacement>(bucket_count), std::vector<std::size_t>(n)};
        std::vector<bool> taken(n, false);
        bool placed_all = true;
        for (std::size_t b : order) {
            const auto& members = buckets[b];
            // Because order is sorted by size, largest first, the first empty bucket means all
            // later ones are empty; they keep the pair {0, 0}.
            if (members.empty()) break;
            bool placed = false;
            // Tries every pair with both values below n, which is up to n squared attempts per
            // bucket.
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    trial.clear();
                    for (std::size_t k : members) {
                        const std::size_t s = displace(hashes[k], {d1, d2}, n);
                        // A slot is rejected when an earlier bucket holds it or when another key
                        // of this same bucket landed there; the early break leaves trial shorter
                        // than members.
                        if (taken[s] || std::ranges::find(trial, s) != trial.end()) break;
                        trial.push_back(s);
                    }
                    if (trial.size() != members.size()) continue;
                    // trial[j] is the slot of members[j], so the key indices are recorded in the
                    // slots they hash to.
                    for (std::size_t j = 0; j < members.size(); ++j) {
                        taken[trial[j]] = true;
                        table.slot_to_key[trial[j]] = members[j];
                    }
                    table.displacements[b] = {d1, d2};
                    placed = true;
                }
            }
            // One bucket that fits nowhere abandons the whole seed.
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) return table;
    }
    return std::unexpected("no perfect hash found for " + std::to_string(n) + " keys");
}

// Feeds the stream to the decoder in chunks and appends each batch of output until the decoder
// reports success, an error or a need for input that is not there.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, BrotliDecoderFree> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(stream.size());
    std::array<std::uint8_t, kWorkingBuffer> buffer;
    std::size_t offset = 0;
    const std::uint8_t* next_in = nullptr;
    std::size_t avail_in = 0;
    for (;;) {
        // Refills only once the previous chunk is used up; after NEEDS_MORE_OUTPUT the unread
        // input is still pending and is fed again.
        if (avail_in == 0 && offset < stream.size()) {
            next_in = stream.data() + offset;
            avail_in = std::min(kWorkingBuffer, stream.size() - offset);
            offset += avail_in;
        }
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Each call's output is appended at once, because the next call reuses the same buffer.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the stored value is not one stream.
                if (avail_in != 0 || offset < stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // All input has been handed over and the decoder still wants more, so the stream
                // ends early.
                if (offset >= stream.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

// Storage for a store built at run time; the store's spans view these vectors, which are never
// resized after from_entries fills them.
struct EmbeddedAssetStore::Owned {
    std::vector<Entry> entries;
    std::vector<EmbeddedAsset> slots;
    std::vector<Displacement> displacements;
    std::vector<std::string> digests;
    std::vector<std::string_view> digest_views;
};

// Borrows the spans without owning them, so the static data must outlive the store; owned_ stays
// null.
EmbeddedAssetStore::EmbeddedAssetStore(std::uint64_t seed, std::span<const Displacement> displacements,
                                       std::span<const EmbeddedAsset> slots,
                                       std::span<const std::string_view> script_digests)
    : seed_(seed), displacements_(displacements), slots_(slots), script_digests_(script_digests) {}

std::expected<EmbeddedAssetStore, std::string> EmbeddedAssetStore::from_entries(
    std::vector<Entry> entries, std::vector<std::string> script_digests) {
    // The heap block stays in place when the returned store is moved or copied, so the spans keep
    // pointing at live data and copies share it.
    auto owned = std::make_shared<Owned>();
    // Views are taken only once the strings sit where they stay.
    owned->entries = std::move(entries);
    owned->digests = std::move(script_digests);

    std::vector<std::string_view> keys;
    keys.reserve(owned->entries.size());
    for (const auto& e : owned->entries) keys.push_back(e.key);
    auto table = build_perfect_hash(keys);
    if (!table) return std::unexpected(table.error());

    owned->displacements = std::move(table->displacements);
    owned->slots.reserve(owned->entries.size());
    // slots are filled in slot order, so slots[i] is the entry whose key the table sends to slot
    // i, matching the constructor's layout.
    for (std::size_t k : table->slot_to_key) {
        const Entry& e = owned->entries[k];
        owned->slots.push_back(
            {e.key, {reinterpret_cast<const std::uint8_t*>(e.stored.data()), e.stored.size()}});
    }
    owned->digest_views.assign(owned->digests.begin(), owned->digests.end());

    EmbeddedAssetStore store;
    store.seed_ = table->seed;
    store.displacements_ = owned->displacements;
    store.slots_ = owned->slots;
    store.script_digests_ = owned->digest_views;
    store.owned_ = std::move(owned);
    return store;
}

std::size_t EmbeddedAssetStore::slot_of(std::string_view key) const {
    // With no slots there is nothing to hash into, and the modulo by a slot count of zero is
    // avoided.
    if (slots_.empty()) return 0;
    return perfect_hash_slot(key, seed_, displacements_, slots_.size());
}

std::optional<std::string> EmbeddedAssetStore::lookup(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const EmbeddedAsset& asset = slots_[slot_of(key)];
    // Every string reaches some slot, so a key outside the table is caught by comparing it with
    // the key stored there.
    if (asset.key != key) return std::nullopt;
    return brotli_decompress(asset.stored);
}

}  // namespace tessaly::context
