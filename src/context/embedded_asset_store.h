#pragma once
// The user interface's files, compiled into the program: asset key ("/" + path) to one brotli
// stream, in a perfect-hash table fixed at build time. Lookups decompress anew every time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::context {

// One slot of the table: the key and its stored (compressed) bytes.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// Per-bucket displacement of the hash-and-displace table.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The fixed parameters of a perfect hash over n keys: n slots, one per key.
struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<Displacement> displacements;  // one per bucket
    std::vector<std::size_t> slot_to_key;     // slot -> index of the key in the input
};

// The slot of a key under the given parameters; slot_count must not be zero.
std::size_t perfect_hash_slot(std::string_view key, std::uint64_t seed,
                              std::span<const Displacement> displacements, std::size_t slot_count);

// Finds parameters that put every key on a slot of its own. Fails on duplicate keys.
std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys);

class EmbeddedAssetStore {
  public:
    // A key and its stored brotli stream, for building a store at run time.
    struct Entry {
        std::string key;
        std::string stored;
    };

    // Over static data laid out by the embedder: slots[i] is the asset whose key hashes to i.
    EmbeddedAssetStore(std::uint64_t seed, std::span<const Displacement> displacements,
                       std::span<const EmbeddedAsset> slots,
                       std::span<const std::string_view> script_digests);

    // Builds the table over the given entries; the store owns copies of them.
    static std::expected<EmbeddedAssetStore, std::string> from_entries(
        std::vector<Entry> entries, std::vector<std::string> script_digests);

    // The asset's whole decompressed content, or absent when the key is not in the table or its
    // stream does not decompress.
    std::optional<std::string> lookup(std::string_view key) const;

    // "'sha256-<base64>'" per script asset, the main script first.
    std::span<const std::string_view> script_digests() const { return script_digests_; }

    std::size_t size() const { return slots_.size(); }
    // The slot a key hashes to, and the asset stored there; for checks of the table itself.
    // Both need a store that is not empty.
    std::size_t slot_of(std::string_view key) const;
    const EmbeddedAsset& slot(std::size_t index) const { return slots_[index]; }

  private:
    struct Owned;
    EmbeddedAssetStore() = default;

    std::uint64_t seed_ = 0;
    std::span<const Displacement> displacements_;
    std::span<const EmbeddedAsset> slots_;
    std::span<const std::string_view> script_digests_;
    std::shared_ptr<const Owned> owned_;  // backs the spans of a store built at run time
};

// Decompresses one whole brotli stream through 4 KiB working buffers; absent when the stream is
// damaged, truncated or followed by stray bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// Defined by the generated source of the embedded user interface.
const EmbeddedAssetStore& embedded_assets();
// The 32x32 application icon, 4096 bytes of 8-bit RGBA, rows from the top; null when the build
// embedded no icon.
const std::uint8_t* default_window_icon_rgba();
inline constexpr int kWindowIconSize = 32;

}  // namespace tessaly::context
