#pragma once

namespace qm {

// The translation target that keeps the text in its own language: the stored default, the picker's
// first choice, and never sent to the backend as a target.
inline constexpr const char* preserveOriginalLanguage = "Preserve original language";

} // namespace qm
