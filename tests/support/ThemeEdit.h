#pragma once

#include "gui/kit/ThemeManager.h"

#include <functional>

namespace testsupport
{
/** Changes some of a theme's values through its one setter, as the theme editor does. */
inline void editTheme (qs::ThemeManager& theme, const std::function<void (qs::ThemeManager::Colours&)>& edit)
{
    auto changed = theme.colours();
    edit (changed);
    theme.setColours (changed);
}
} // namespace testsupport
