/*
 * Draws each editor picture once with QPainter onto a transparent pixmap and keeps it in a
 * function-local static, so every public function hands out a reference to the same pixmap on each
 * call. LedPicture builds all five LED colours on its first call. SoundStepPicture keeps an off
 * and an on pixmap. ButtonPicture indexes its array by the enum's value. The pictures are drawn on
 * first use, so the first call has to come after the Qt GUI application exists, as QPixmap
 * requires.
 */
#include "editors/LedPictures.h"

#include "config/PreviewSlots.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>

namespace {

// Side of the LED pixmap: the bezel is inset 2 pixels, giving a 32-pixel ring at (2,2), and the
// lens is inset 4 more, giving a 24-pixel disc at (6,6).
constexpr int LedSize = 36;
constexpr int StepSize = 28;
constexpr int ButtonSize = 24;

// Body colours of the LED: lit colours are bright, "off" is a dark grey lens.
QColor LedBody(int colour)
{
    const TRgb rgb = LedColour(colour);
    return QColor(rgb.Red, rgb.Green, rgb.Blue);
}

QPixmap DrawLed(int colour)
{
    QPixmap pixmap(LedSize, LedSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bezel(2, 2, LedSize - 4, LedSize - 4);
    painter.setPen(QPen(QColor(70, 70, 70), 1.5));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawEllipse(bezel);

    const QColor body = LedBody(colour);
    // The highlight sits at (14.4, 14.4), up and left of the lens centre (18, 18), with radius
    // 16.2. Colour 0 gets a weaker lift (130 against 170) and a stronger darkening (160 against
    // 120), so the off lens looks dim and flat.
    QRadialGradient glow(QPointF(LedSize * 0.4, LedSize * 0.4), LedSize * 0.45);
    glow.setColorAt(0.0, colour == 0 ? body.lighter(130) : body.lighter(170));
    glow.setColorAt(1.0, colour == 0 ? body.darker(160) : body.darker(120));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(bezel.adjusted(4, 4, -4, -4));

    if (colour == 4) {
        // Green-half: the lower half of the lens stays dark.
        QPainterPath lower;
        const QRectF lens = bezel.adjusted(4, 4, -4, -4);
        // The path starts at the lens's left middle, where an arc at 180 degrees begins. The
        // 180-degree sweep runs through the bottom to the right middle, and closeSubpath returns
        // along the horizontal diameter, which gives a half disc over the lower half.
        lower.moveTo(lens.left(), lens.center().y());
        lower.arcTo(lens, 180, 180);
        lower.closeSubpath();
        // The alpha of 170 lets the lens colour show faintly through the darkened half.
        painter.setBrush(QColor(60, 80, 60, 170));
        painter.drawPath(lower);
    }
    return pixmap;
}

QPixmap DrawStep(bool on)
{
    QPixmap pixmap(StepSize, StepSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 90), 1));
    painter.setBrush(on ? QColor(40, 110, 220) : QColor(245, 245, 245));
    // The square is inset 1.5 pixels so the 1-pixel outline is not clipped at the pixmap edge, and
    // its corners are rounded by 3 pixels.
    painter.drawRoundedRect(QRectF(1.5, 1.5, StepSize - 3, StepSize - 3), 3, 3);
    if (on) {
        // A small speaker cone: the step sounds.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        QPainterPath cone;
        cone.moveTo(7, 11);
        cone.lineTo(11, 11);
        cone.lineTo(17, 6);
        cone.lineTo(17, 22);
        cone.lineTo(11, 17);
        cone.lineTo(7, 17);
        cone.closeSubpath();
        painter.drawPath(cone);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree. The arc starts at -60 degrees and spans
        // 120, so it is centred on three o'clock to the right of the cone, like a sound wave.
        painter.drawArc(QRectF(15, 9, 6, 10), -60 * 16, 120 * 16);
    }
    return pixmap;
}

QPixmap DrawButton(TButtonPicture role)
{
    QPixmap pixmap(ButtonSize, ButtonSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (role) {
    case TButtonPicture::Preview: {
        // An eye.
        painter.setPen(QPen(QColor(30, 60, 130), 2));
        QPainterPath eye;
        eye.moveTo(2, 12);
        // The two quadratic curves run from the left corner (2,12) to the right corner (22,12)
        // through control points above and below, making the eye's outline. The pupil is a filled
        // disc of radius 3.5 at the centre.
        eye.quadTo(12, 2, 22, 12);
        eye.quadTo(12, 22, 2, 12);
        painter.drawPath(eye);
        painter.setBrush(QColor(30, 60, 130));
        painter.drawEllipse(QPointF(12, 12), 3.5, 3.5);
        break;
    }
    case TButtonPicture::Add:
        painter.setPen(QPen(QColor(20, 140, 40), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(12, 4), QPointF(12, 20));
        painter.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case TButtonPicture::Delete:
        painter.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    }
    return pixmap;
}

} // namespace

const QPixmap &LedPicture(int colour)
{
    static const std::array<QPixmap, 5> pictures{DrawLed(0), DrawLed(1), DrawLed(2), DrawLed(3), DrawLed(4)};
    // For example, colour 7 or -1 falls back to index 0, the off picture.
    if (colour < 0 || colour >= int(pictures.size()))
        colour = 0;
    return pictures[colour];
}

const QPixmap &SoundStepPicture(bool on)
{
    static const QPixmap offPicture = DrawStep(false);
    static const QPixmap onPicture = DrawStep(true);
    return on ? onPicture : offPicture;
}

const QPixmap &ButtonPicture(TButtonPicture role)
{
    // The order must follow the enum (Preview, Add, Delete), because int(role) is used directly as
    // the index.
    static const std::array<QPixmap, 3> pictures{
        DrawButton(TButtonPicture::Preview), DrawButton(TButtonPicture::Add), DrawButton(TButtonPicture::Delete)};
    return pictures[int(role)];
}
