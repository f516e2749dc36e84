// The pictures of the main window's tool bar and its Convert button, drawn
// so that a bare machine without an icon theme shows them too.
#pragma once

#include <QIcon>

namespace tonmeld {

enum class TGlyph { AddFile, AddFolder, Remove, Clear, Convert };

QIcon PaintedIcon(TGlyph Glyph, int Size);

}  // namespace tonmeld
