// embed_assets [--icon <png>] <dist_dir> <output.cpp>
//
// Compiles the built user interface into C++: every file of dist_dir becomes one brotli stream
// under the key "/" + its relative path, in a perfect-hash table, together with the digests of
// the script assets and, with --icon, the 32x32 window icon as raw RGBA.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "context/embedded_asset_store.h"

namespace fs = std::filesystem;
using tessaly::context::Displacement;
using tessaly::context::EmbeddedAsset;
using tessaly::context::EmbeddedAssetStore;

namespace {

constexpr int kBrotliQuality = 11;
constexpr int kIconSize = tessaly::context::kWindowIconSize;

struct Asset {
    std::string key;
    std::string content;
    std::string stored;
};

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    return data;
}

std::expected<std::string, std::string> brotli_compress(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;  // the bound is unknown for very small inputs
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::unexpected("brotli compression failed");
    out.resize(size);
    return out;
}

std::expected<std::vector<Asset>, std::string> collect_assets(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(dir.string() + " is not a directory");
    std::vector<Asset> assets;
    fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto content = read_file(it->path());
        if (!content) return std::unexpected(content.error());
        assets.push_back({"/" + fs::relative(it->path(), dir).generic_string(), std::move(*content), {}});
    }
    if (ec) return std::unexpected("cannot walk " + dir.string() + ": " + ec.message());
    std::ranges::sort(assets, {}, &Asset::key);
    return assets;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The src of each <script> element of the start page, in document order, as asset keys.
std::vector<std::string> start_page_scripts(std::string_view html) {
    std::vector<std::string> keys;
    const std::string text = lower(html);
    for (std::size_t pos = text.find("<script"); pos != std::string::npos;
         pos = text.find("<script", pos + 1)) {
        const std::size_t end = text.find('>', pos);
        if (end == std::string::npos) break;
        const std::string_view tag = std::string_view(text).substr(pos, end - pos);
        std::size_t src = tag.find("src=");
        while (src != std::string_view::npos && !std::isspace(static_cast<unsigned char>(tag[src - 1])))
            src = tag.find("src=", src + 1);
        if (src == std::string_view::npos) continue;
        std::size_t begin = pos + src + 4;
        std::size_t stop;
        if (html[begin] == '"' || html[begin] == '\'') {
            stop = html.find(html[begin], begin + 1);
            ++begin;
        } else {
            stop = html.find_first_of(" \t\n>", begin);
        }
        if (stop == std::string_view::npos || stop > end) continue;
        std::string ref(html.substr(begin, stop - begin));
        if (ref.find("://") != std::string::npos || ref.starts_with("//")) continue;
        if (ref.starts_with("./")) ref.erase(0, 2);
        if (!ref.starts_with("/")) ref.insert(0, "/");
        keys.push_back(std::move(ref));
    }
    return keys;
}

std::string script_digest(std::string_view content) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()),
                      static_cast<gssize>(content.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    g_autofree gchar* base64 = g_base64_encode(digest, length);
    return std::string("'sha256-") + base64 + "'";
}

// The start page's scripts first, in the order it names them, then every other script by key.
std::vector<std::string> script_digests(const std::vector<Asset>& assets) {
    std::vector<const Asset*> ordered;
    auto find = [&](std::string_view key) {
        auto it = std::ranges::find(assets, key, &Asset::key);
        return it == assets.end() ? nullptr : &*it;
    };
    if (const Asset* index = find("/index.html"))
        for (const auto& key : start_page_scripts(index->content))
            if (const Asset* a = find(key);
                a && key.ends_with(".js") && std::ranges::find(ordered, a) == ordered.end())
                ordered.push_back(a);
    for (const auto& a : assets)
        if (a.key.ends_with(".js") && std::ranges::find(ordered, &a) == ordered.end()) ordered.push_back(&a);
    std::vector<std::string> digests;
    for (const Asset* a : ordered) digests.push_back(script_digest(a->content));
    return digests;
}

std::expected<std::vector<std::uint8_t>, std::string> load_icon(const fs::path& path) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!loaded) {
        std::string message = "cannot load icon " + path.string() + ": " + error->message;
        g_error_free(error);
        return std::unexpected(message);
    }
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!pixbuf) return std::unexpected("cannot convert icon " + path.string() + " to RGBA");
    if (gdk_pixbuf_get_width(pixbuf) != kIconSize || gdk_pixbuf_get_height(pixbuf) != kIconSize ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4)
        return std::unexpected("icon " + path.string() + " is not " + std::to_string(kIconSize) + "x" +
                               std::to_string(kIconSize) + " with 8-bit channels");
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(kIconSize * kIconSize * 4);
    for (int y = 0; y < kIconSize; ++y)
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + kIconSize * 4);
    return rgba;
}

// A C++ string literal for arbitrary bytes: anything but plain printable ASCII as an octal escape.
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?')
            out += static_cast<char>(c);
        else
            out += {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                    static_cast<char>('0' + (c & 7))};
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view name, std::span<const std::uint8_t> bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << unsigned{bytes[i]} << ',';
    }
    out << "\n};\n";
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string generate(const std::vector<Asset>& assets, const tessaly::context::PerfectHash& table,
                     const std::vector<std::string>& digests,
                     const std::optional<std::vector<std::uint8_t>>& icon) {
    std::ostringstream out;
    out << "// Generated by embed_assets from the built user interface. Do not edit.\n\n"
           "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
           "#include \"context/embedded_asset_store.h\"\n\n"
           "namespace tessaly::context {\n\nnamespace {\n\n";
    for (std::size_t slot = 0; slot < table.slot_to_key.size(); ++slot) {
        const Asset& a = assets[table.slot_to_key[slot]];
        out << "// " << literal(a.key) << ": " << a.content.size() << " bytes served\n";
        write_bytes(out, "kAsset" + std::to_string(slot), as_bytes(a.stored));
    }
    out << "\nconstexpr EmbeddedAsset kSlots[] = {\n";
    for (std::size_t slot = 0; slot < table.slot_to_key.size(); ++slot)
        out << "    {" << literal(assets[table.slot_to_key[slot]].key) << ", kAsset" << slot << "},\n";
    out << "};\n\nconstexpr Displacement kDisplacements[] = {\n";
    for (const Displacement& d : table.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    out << "};\n\n";
    if (!digests.empty()) {
        out << "constexpr std::string_view kScriptDigests[] = {\n";
        for (const auto& d : digests) out << "    " << literal(d) << ",\n";
        out << "};\n\n";
    }
    if (icon) write_bytes(out, "kWindowIcon", *icon);
    out << "\n}  // namespace\n\n"
           "const EmbeddedAssetStore& embedded_assets() {\n"
        << "    static const EmbeddedAssetStore store(" << table.seed << "ULL, kDisplacements, kSlots, "
        << (digests.empty() ? "std::span<const std::string_view>{}" : "kScriptDigests") << ");\n"
        << "    return store;\n}\n\n"
           "const std::uint8_t* default_window_icon_rgba() { return "
        << (icon ? "kWindowIcon" : "nullptr") << "; }\n\n"
        << "}  // namespace tessaly::context\n";
    return out.str();
}

// Reads every asset back through the same lookup the program uses.
std::expected<void, std::string> verify(const std::vector<Asset>& assets,
                                        const tessaly::context::PerfectHash& table) {
    std::vector<EmbeddedAsset> slots;
    for (std::size_t k : table.slot_to_key) slots.push_back({assets[k].key, as_bytes(assets[k].stored)});
    const EmbeddedAssetStore store(table.seed, table.displacements, slots, {});
    for (const auto& a : assets)
        if (store.lookup(a.key) != a.content) return std::unexpected(a.key + " does not read back");
    return {};
}

std::expected<void, std::string> write_output(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // A failed run must not leave a half-written file that looks up to date.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return std::unexpected("cannot write " + temp.string());
    }
    fs::rename(temp, path, ec);
    if (ec)
        return std::unexpected("cannot rename " + temp.string() + " to " + path.string() + ": " +
                               ec.message());
    return {};
}

std::expected<void, std::string> run(const fs::path& dist, const fs::path& output,
                                     const std::optional<fs::path>& icon_path) {
    auto assets = collect_assets(dist);
    if (!assets) return std::unexpected(assets.error());
    if (std::ranges::find(*assets, std::string_view("/index.html"), &Asset::key) == assets->end())
        return std::unexpected(dist.string() + " has no index.html");
    for (auto& a : *assets) {
        auto stored = brotli_compress(a.content);
        if (!stored) return std::unexpected(a.key + ": " + stored.error());
        a.stored = std::move(*stored);
    }
    std::vector<std::string_view> keys;
    for (const auto& a : *assets) keys.push_back(a.key);
    auto table = tessaly::context::build_perfect_hash(keys);
    if (!table) return std::unexpected(table.error());
    if (auto ok = verify(*assets, *table); !ok) return ok;

    std::optional<std::vector<std::uint8_t>> icon;
    if (icon_path) {
        auto loaded = load_icon(*icon_path);
        if (!loaded) return std::unexpected(loaded.error());
        icon = std::move(*loaded);
    }
    return write_output(output, generate(*assets, *table, script_digests(*assets), icon));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> positional;
    std::optional<fs::path> icon;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--icon" && i + 1 < argc)
            icon = argv[++i];
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2) {
        std::cerr << "usage: embed_assets [--icon <png>] <dist_dir> <output.cpp>\n";
        return 2;
    }
    if (auto ok = run(positional[0], positional[1], icon); !ok) {
        std::cerr << "embed_assets: " << ok.error() << '\n';
        return 1;
    }
    return 0;
}
