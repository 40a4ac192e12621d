#pragma once
// One message that a page posted to the bridge, read without the web view: its text, this run's
// key and the address the web view shows decide whether it is a call and which one.
//
// WebKitGTK does not say which frame posted a message. The key lives only in the script the
// top frame of our own pages receives, so a message from anywhere else (a frame of another
// origin, a page that guessed) lacks it; and a page of another origin never calls at all.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/call_error.h"
#include "shell/invoke.h"

namespace tessaly::shell {

// The scheme and origin of the program's own pages, served from the embedded user interface.
inline constexpr char kPageScheme[] = "tessaly";
inline const std::string kPageOrigin = std::string(kPageScheme) + "://localhost/";
// Whether an address is a page of that origin.
bool is_local_page(std::string_view uri);

// Messages are bounded before they are read: the largest call the page makes (a file of a few
// kilobytes) is far below either bound, and a deeper nesting would exhaust the stack of the
// code that copies and prints the arguments.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 128;

// The call the message carries (its window labels and responder still to be set), or why it is
// refused: larger or deeper than the bounds, not JSON, without this run's key ("the call is not
// from this program's page"), or from a page of another origin (not allowed).
std::expected<Invoke, CallError> parse_bridge_message(std::string_view text, std::string_view key,
                                                      std::string_view page_uri);

}  // namespace tessaly::shell
