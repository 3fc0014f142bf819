#pragma once
// Pictures of the indication and sound editors, drawn once with QPainter and
// shared: the LED in each colour, the sound step on and off, and the preview,
// add and delete buttons. Every function returns the same cached pixmap on
// each call, so refreshing a control with an unchanged picture costs nothing.

#include "config/ConfigImage.h"

#include <QPixmap>

// The LED of a colour index 0..4 (off, green, red, yellow, green-half); an
// index outside 0..4 gives the off picture.
const QPixmap &LedPicture(int colour);
inline const QPixmap &LedPicture(TColour colour) { return LedPicture(int(colour)); }

// One sound step, sounding or silent.
const QPixmap &SoundStepPicture(bool on);

enum class TButtonPicture { Preview, Add, Delete };
const QPixmap &ButtonPicture(TButtonPicture role);
