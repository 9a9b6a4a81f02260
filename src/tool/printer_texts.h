// Texts that the printers put in place of what an image does not give.
#pragma once

namespace kiv::tool {

// A string, type or member that an index or offset of the image does not
// lead to (possible in optimised images, which are not verified).
inline constexpr const char kInvalidText[] = "<invalid>";
// A local variable whose debug information gives no name or type.
inline constexpr const char kNoneText[] = "<none>";

}  // namespace kiv::tool
