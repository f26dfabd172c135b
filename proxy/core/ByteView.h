#pragma once
#include <cstdint>
#include <span>

namespace hushgate::proxy {

// Read-only bytes of one DNS message, as they came off the wire.
using ByteView = std::span<const std::uint8_t>;

}  // namespace hushgate::proxy
