#pragma once
// The program's pictures, drawn with QPainter: toolbar buttons, the two flags
// of the language menu, the information page pictures, the credential read
// button and the program icon. Nothing is loaded from files.

#include <QIcon>
#include <QPixmap>

#include "config/TextTables.h"

enum class TToolPicture { Find, Create, Load, Save, Write, Close };

// A 32 x 32 picture for a 38 x 38 toolbar button.
QIcon ToolIcon(TToolPicture picture);
// The flag shown on the language menu item (24 x 16).
QPixmap FlagPicture(TLanguage language);
// The information page picture of a language: the device front with its
// partition and system indicators and the product's line in that language.
QPixmap InfoPicture(TLanguage language);
// The picture of the "read the code from the device" buttons (a key).
QIcon KeyReadIcon();
// The program icon (window and desktop entry).
QIcon ProgramIcon();
