#pragma once

// The product's version text, as requests upstream name it in their User-Agent values.

namespace KIVProduct {

inline constexpr char cVersionText[] = "10.0.0.0";

}  // namespace KIVProduct
