#pragma once
// Answers one request of the web view's custom scheme from the embedded user interface. Pure:
// no web view involved, so the whole algorithm is testable on its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/embedded_asset_store.h"

namespace tessaly::shell {

struct AssetResponse {
    std::string content;
    std::string content_type;
};

// Receives each debug-level line the lookup writes; the request name in it has its control
// characters escaped.
using AssetDebugLog = std::function<void(std::string_view line)>;

// `path` is the request URI's path, still percent-encoded. Every path is answered (a name with no
// asset gets the start page); absent only when the store cannot produce even "/index.html".
std::optional<AssetResponse> answer_asset_request(const context::EmbeddedAssetStore& store,
                                                  std::string_view path, const AssetDebugLog& debug_log);

// The name a path asks for: one trailing "/" removed, percent-decoded (invalid UTF-8 as U+FFFD),
// "index.html" when empty, else without its leading "/".
std::string asset_request_name(std::string_view path);

// The content type for a request name and the content found for it.
std::string asset_content_type(std::string_view request_name, std::string_view content);

// The file kind recognised from the content's first bytes, if any.
std::optional<std::string_view> sniff_content_type(std::string_view content);

// The type for the text after the last "." of the name; "text/html" for anything unknown.
std::string_view content_type_for_extension(std::string_view request_name);

}  // namespace tessaly::shell
