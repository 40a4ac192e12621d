#pragma once

#include <expected>
#include <string>

namespace tessaly::testing {

// The refusal text, or a marker that fails the comparison when the call was admitted.
template <typename T>
std::string refusal(const std::expected<T, std::string>& answer) {
    return answer ? "<admitted>" : answer.error();
}

}  // namespace tessaly::testing
