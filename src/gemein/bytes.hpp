#pragma once

#include <cstdint>
#include <vector>

namespace tolven {

// A byte string: a datagram, a codec frame, raw samples.
using Bytes = std::vector<std::uint8_t>;

}  // namespace tolven
