// Window flags shared by the program's dialogs.
#pragma once

#include <Qt>

namespace tonmeld {

// A dialog of fixed size: a title bar with only the close button.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
    Qt::MSWindowsFixedSizeDialogHint;

}  // namespace tonmeld
