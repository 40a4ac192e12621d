/*
 * Answers requests for embedded assets: the request path becomes a store name, the store is
 * searched with fallbacks, and the found bytes get a content type. The path is stripped of one
 * trailing slash, percent-decoded, repaired to valid UTF-8 and stripped of its leading slash. The
 * type comes from the content where possible, through the special-case matchers, then the fixed
 * prefix table, then a byte order mark. Where sniffing finds nothing, or only plain text, the file
 * extension decides. SVG names go straight to the extension table.
 */
#include "shell/asset_protocol.h"

#include <glib.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "logger/log_text.h"

namespace tessaly::shell {

namespace {

using namespace std::string_view_literals;

// Answers -1 for a non-hex character, which tells the decoder to keep the "%" as written.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lenient on purpose: a "%" not followed by two hex digits stays as written, so "/100%.html"
// still names a file instead of failing the whole path.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the "%": "%20" becomes a space (2*16+0 = 32), while a
        // trailing "%4" is copied unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips both hex digits; the loop's own ++i then moves past the second.
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// GLib's result ends at the first NUL, so each NUL-free piece is repaired on its own; a decoded
// "%00" must not cut the name short.
std::string make_valid_utf8(std::string_view s) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t nul = s.find('\0', start);
        // npos passed as the length takes the rest of the string for the last piece.
        const std::string_view piece = s.substr(start, nul == std::string_view::npos ? nul : nul - start);
        g_autofree gchar* valid = g_utf8_make_valid(piece.data(), static_cast<gssize>(piece.size()));
        // The GLib result replaces invalid sequences and is freed by g_autofree when the iteration
        // ends, after it has been copied into out.
        out += valid;
        if (nul == std::string_view::npos) return out;
        // The NUL that split the pieces is put back, so the repaired name keeps it.
        out += '\0';
        start = nul + 1;
    }
}

bool at(std::string_view content, std::size_t offset, std::string_view magic) {
    // The size test runs first, so substr is never asked for an offset past the end, which would
    // throw.
    return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

// Only ASCII letters are folded, whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(s[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

// The markup after an optional UTF-8 byte order mark and leading white space.
std::string_view markup_start(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF"sv)) content.remove_prefix(3);
    // Content of nothing but white space gives an empty view, which matches no tag.
    const std::size_t first = content.find_first_not_of("\t\n\f\r "sv);
    return first == std::string_view::npos ? std::string_view{} : content.substr(first);
}

bool is_html(std::string_view content) {
    static constexpr std::array kTags = {"<!doctype html"sv,
                                         "<html"sv,
                                         "<head"sv,
                                         "<script"sv,
                                         "<iframe"sv,
                                         "<h1"sv,
                                         "<div"sv,
                                         "<font"sv,
                                         "<table"sv,
                                         "<a"sv,
                                         "<style"sv,
                                         "<title"sv,
                                         "<b"sv,
                                         "<body"sv,
                                         "<br"sv,
                                         "<p"sv,
                                         "<!--"sv};
    const std::string_view s = markup_start(content);
    for (std::string_view tag : kTags) {
        // The tag must end there, so "<abbr" is not "<a" and "<pre" is not "<p".
        if (starts_with_nocase(s, tag) && s.size() > tag.size() &&
            (s[tag.size()] == ' ' || s[tag.size()] == '>'))
            return true;
    }
    return false;
}

// Case-sensitive, unlike the HTML tags.
bool is_xml(std::string_view content) { return markup_start(content).starts_with("<?xml"); }

// ISO base media files name their kind by the major brand after "ftyp".
std::optional<std::string_view> ftyp_type(std::string_view c) {
    // The size test ensures the 4-byte brand at offset 8 exists; any brand not listed below counts
    // as MP4.
    if (!at(c, 4, "ftyp") || c.size() < 12) return std::nullopt;
    const std::string_view brand = c.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "image/heic";
    if (brand == "mif1" || brand == "msf1") return "image/heif";
    if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
    if (brand == "qt  ") return "video/quicktime";
    // "3g2" is tested before "3gp" because both begin with "3g".
    if (brand.starts_with("3g2")) return "video/3gpp2";
    if (brand.starts_with("3gp")) return "video/3gpp";
    if (brand == "crx ") return "image/x-canon-cr3";
    return "video/mp4";
}

std::optional<std::string_view> riff_type(std::string_view c) {
    // A RIFF file of an unlisted form gets no type here and goes on to the prefix table.
    if (!at(c, 0, "RIFF")) return std::nullopt;
    if (at(c, 8, "WEBP")) return "image/webp";
    if (at(c, 8, "WAVE")) return "audio/x-wav";
    if (at(c, 8, "AVI ")) return "video/x-msvideo";
    return std::nullopt;
}

std::optional<std::string_view> zip_type(std::string_view c) {
    // The other two "PK" signatures carry no first entry to inspect and count as plain zip.
    if (!at(c, 0, "PK\x03\x04"sv)) {
        if (at(c, 0, "PK\x05\x06"sv) || at(c, 0, "PK\x07\x08"sv)) return "application/zip";
        return std::nullopt;
    }
    // Containers that store their own type as the first, uncompressed entry.
    if (at(c, 30, "mimetypeapplication/epub+zip")) return "application/epub+zip";
    if (at(c, 30, "mimetypeapplication/vnd.oasis.opendocument.text"))
        return "application/vnd.oasis.opendocument.text";
    if (at(c, 30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet"))
        return "application/vnd.oasis.opendocument.spreadsheet";
    if (at(c, 30, "mimetypeapplication/vnd.oasis.opendocument.presentation"))
        return "application/vnd.oasis.opendocument.presentation";
    return "application/zip";
}

std::optional<std::string_view> matroska_type(std::string_view c) {
    if (!at(c, 0, "\x1A\x45\xDF\xA3"sv)) return std::nullopt;
    // Only the first 64 bytes are searched for "webm"; substr copes with shorter content.
    return c.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

std::optional<std::string_view> mpeg_audio_type(std::string_view c) {
    if (at(c, 0, "ID3")) return "audio/mpeg";
    // Any other byte after 0xFF yields nothing, leaving JPEG and JPEG XL to the prefix table,
    // whose entries start with the same byte.
    if (c.size() < 2 || static_cast<unsigned char>(c[0]) != 0xFF) return std::nullopt;
    const auto b = static_cast<unsigned char>(c[1]);
    if (b == 0xFB || b == 0xF3 || b == 0xF2) return "audio/mpeg";
    if (b == 0xF1 || b == 0xF9) return "audio/aac";
    return std::nullopt;
}

std::optional<std::string_view> bmp_type(std::string_view c) {
    // Two letters alone would claim any text starting "BM"; the header's reserved words are zero.
    if (at(c, 0, "BM") && at(c, 6, "\0\0\0\0"sv) && c.size() >= 26) return "image/bmp";
    return std::nullopt;
}

std::optional<std::string_view> eot_type(std::string_view c) {
    if (at(c, 34, "LP") && c.size() >= 36 &&
        (at(c, 8, "\x01\x00\x00"sv) || at(c, 8, "\x02\x00\x02"sv) || at(c, 8, "\x02\x00\x01"sv)))
        return "application/vnd.ms-fontobject";
    return std::nullopt;
}

std::optional<std::string_view> markup_type(std::string_view c) {
    // HTML is tested first.
    if (is_html(c)) return "text/html";
    if (is_xml(c)) return "text/xml";
    return std::nullopt;
}

// The bytes must appear at offset, not just at the start; the tar and ISO entries rely on this.
struct Magic {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// First match wins, so the longer of two overlapping signatures comes first.
constexpr std::array kMagic = {
    // images
    Magic{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Magic{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Magic{0, "GIF87a"sv, "image/gif"},
    Magic{0, "GIF89a"sv, "image/gif"},
    Magic{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Magic{0, "\x00\x00\x02\x00"sv, "image/x-icon"},
    Magic{0, "II*\x00"sv, "image/tiff"},
    Magic{0, "MM\x00*"sv, "image/tiff"},
    Magic{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Magic{0, "\x00\x00\x00\x0CjP  \r\n\x87\n"sv, "image/jp2"},
    Magic{0, "\x00\x00\x00\x0CJXL \r\n\x87\n"sv, "image/jxl"},
    Magic{0, "\xFF\x0A"sv, "image/jxl"},
    Magic{0, "II\xBC"sv, "image/vnd.ms-photo"},
    Magic{0, "AT&TFORM"sv, "image/vnd.djvu"},
    Magic{0, "qoif"sv, "image/qoi"},
    // video
    Magic{0, "FLV\x01"sv, "video/x-flv"},
    Magic{0, "\x00\x00\x01\xBA"sv, "video/mpeg"},
    Magic{0, "\x00\x00\x01\xB3"sv, "video/mpeg"},
    Magic{0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "video/x-ms-asf"},
    // audio
    Magic{0, "OggS"sv, "audio/ogg"},
    Magic{0, "fLaC"sv, "audio/x-flac"},
    Magic{0, "MThd"sv, "audio/midi"},
    Magic{0, "#!AMR"sv, "audio/amr"},
    Magic{0, ".snd"sv, "audio/basic"},
    Magic{0, "MAC "sv, "audio/x-ape"},
    Magic{0, "wvpk"sv, "audio/x-wavpack"},
    // fonts
    Magic{0, "wOFF"sv, "application/font-woff"},
    Magic{0, "wOF2"sv, "application/font-woff"},
    Magic{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Magic{0, "OTTO"sv, "application/font-sfnt"},
    Magic{0, "ttcf"sv, "font/collection"},
    // documents
    Magic{0, "%PDF-"sv, "application/pdf"},
    Magic{0, "{\\rtf"sv, "application/rtf"},
    Magic{0, "%!PS"sv, "application/postscript"},
    Magic{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    // archives and compressed streams
    Magic{0, "\x1F\x8B\x08"sv, "application/gzip"},
    Magic{0, "BZh"sv, "application/x-bzip2"},
    Magic{0,
          "\xFD"
          "7zXZ\x00"sv,
          "application/x-xz"},
    Magic{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Magic{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Magic{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Magic{0, "\x04\x22\x4D\x18"sv, "application/x-lz4"},
    Magic{0, "LZIP"sv, "application/x-lzip"},
    Magic{0, "\x1F\x9D"sv, "application/x-compress"},
    Magic{0, "\x1F\xA0"sv, "application/x-compress"},
    Magic{257, "ustar"sv, "application/x-tar"},
    Magic{0, "MSCF\x00\x00\x00\x00"sv, "application/vnd.ms-cab-compressed"},
    Magic{0, "!<arch>\ndebian"sv, "application/vnd.debian.binary-package"},
    Magic{0, "!<arch>\n"sv, "application/x-unix-archive"},
    Magic{0, "\xED\xAB\xEE\xDB"sv, "application/x-rpm"},
    Magic{0x8001, "CD001"sv, "application/x-iso9660-image"},
    Magic{0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
    Magic{0, "Cr24"sv, "application/x-google-chrome-extension"},
    // executables and byte code
    Magic{0,
          "\x7F"
          "ELF"sv,
          "application/x-executable"},
    Magic{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Magic{0, "\xFE\xED\xFA\xCE"sv, "application/x-mach-binary"},
    Magic{0, "\xFE\xED\xFA\xCF"sv, "application/x-mach-binary"},
    Magic{0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Magic{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Magic{0, "\xCA\xFE\xBA\xBE"sv, "application/java"},
    Magic{0,
          "\x00"
          "asm"sv,
          "application/wasm"},
    Magic{0, "dex\n"sv, "application/vnd.android.dex"},
    Magic{0, "FWS"sv, "application/x-shockwave-flash"},
    Magic{0, "CWS"sv, "application/x-shockwave-flash"},
    Magic{0, "ZWS"sv, "application/x-shockwave-flash"},
    Magic{0, "\x1BLua"sv, "application/x-lua-bytecode"},
    // text kinds
    Magic{0, "#!"sv, "text/x-shellscript"},
};

using Matcher = std::optional<std::string_view> (*)(std::string_view);
// Kinds that a fixed prefix cannot tell apart; they run before the prefix table.
constexpr std::array<Matcher, 8> kMatchers = {ftyp_type,       riff_type, zip_type, matroska_type,
                                              mpeg_audio_type, bmp_type,  eot_type, markup_type};

std::optional<std::string_view> bom_text_type(std::string_view c) {
    if (at(c, 0, "\xEF\xBB\xBF"sv) || at(c, 0, "\xFE\xFF"sv) || at(c, 0, "\xFF\xFE"sv)) return "text/plain";
    return std::nullopt;
}

}  // namespace

// Order matters: a UTF-8 byte order mark followed by "<html>" is found as text/html by markup_type
// before bom_text_type would call it text/plain.
std::optional<std::string_view> sniff_content_type(std::string_view content) {
    for (Matcher m : kMatchers)
        if (auto type = m(content)) return type;
    for (const Magic& m : kMagic)
        if (at(content, m.offset, m.bytes)) return m.type;
    // A byte order mark is the last resort, so any stronger signature wins over it.
    return bom_text_type(content);
}

std::string_view content_type_for_extension(std::string_view request_name) {
    // The last dot decides: "app.min.js" gives "js"; no dot at all gives text/html.
    const std::size_t dot = request_name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    const std::string_view ext = request_name.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    // Extensions match exactly and case-sensitively, so "STYLE.CSS" falls through to text/html.
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "text/html";
}

std::string asset_content_type(std::string_view request_name, std::string_view content) {
    // SVG skips sniffing, which would at best call it text/xml from "<?xml".
    if (request_name.ends_with(".svg")) return std::string(content_type_for_extension(request_name));
    // Plain text from a byte order mark is ignored, so "app.js" beginning with a byte order mark
    // is still text/javascript.
    if (auto sniffed = sniff_content_type(content); sniffed && *sniffed != "text/plain")
        return std::string(*sniffed);
    return std::string(content_type_for_extension(request_name));
}

std::string asset_request_name(std::string_view path) {
    // Only one trailing slash is removed: "/docs/" gives "docs".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = make_valid_utf8(percent_decode(path));
    // An empty name, as from "/" or "", asks for the index page.
    if (name.empty()) return "index.html";
    if (name.starts_with('/')) name.erase(0, 1);
    return name;
}

std::optional<AssetResponse> answer_asset_request(const context::EmbeddedAssetStore& store,
                                                  std::string_view path, const AssetDebugLog& debug_log) {
    // The name is computed once and used for every lookup, the log lines and the content type.
    const std::string name = asset_request_name(path);
    // The name comes from the request: its line breaks and NULs must not forge log lines.
    auto fallback = [&](const std::string& next) {
        if (debug_log)
            debug_log("Asset `" + logger::escape_control_characters(name) + "` not found; fallback to " +
                      logger::escape_control_characters(next));
        return store.lookup("/" + next);
    };
    // Store keys begin with "/": a request for "about" tries "/about", "/about.html",
    // "/about/index.html" and finally "/index.html".
    std::optional<std::string> content = store.lookup("/" + name);
    if (!content) content = fallback(name + ".html");
    if (!content) content = fallback(name + "/index.html");
    if (!content) content = fallback("index.html");
    // No response only when even index.html is absent from the store.
    if (!content) return std::nullopt;
    // The type is judged with the requested name, not the fallback's: a missing "app.js" served
    // from index.html is still sniffed as text/html from its markup.
    std::string type = asset_content_type(name, *content);
    return AssetResponse{std::move(*content), std::move(type)};
}

}  // namespace tessaly::shell
