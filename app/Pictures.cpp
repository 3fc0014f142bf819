/*
 * Draws every picture at run time with QPainter onto fresh transparent pixmaps made by Canvas.
 * ToolIcon combines small helpers for a device panel, an arrow, a document, a folder and a disk
 * into 32 x 32 toolbar pictures. FlagPicture, InfoPicture, KeyReadIcon and ProgramIcon paint their
 * shapes directly. Coordinates are fixed pixel positions for each pixmap size, except in
 * ProgramIcon, which scales one 64-unit design down to each size.
 */
#include "app/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor Ink(40, 60, 90);
const QColor PanelGrey(205, 212, 222);

// The pixmap starts transparent so only the drawn shapes show on buttons and menus.
QPixmap Canvas(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The device: a rounded panel with a few LEDs, as the toolbar draws it.
void DrawDevice(QPainter &p, const QRectF &r)
{
    // The LED spacing d is a fifth of the panel width; for the 17-wide toolbar panel d is 3.4, so
    // each LED has a radius of about 1.1 and sits a third of the way down.
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(PanelGrey);
    p.drawRoundedRect(r, 2, 2);
    const QColor leds[] = {QColor(0, 170, 0), QColor(220, 0, 0), QColor(240, 200, 0)};
    const qreal d = r.width() / 5;
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(leds[i]);
        p.drawEllipse(QPointF(r.left() + d * (i + 1) + d / 2 - d / 2, r.top() + r.height() / 3), d / 3, d / 3);
    }
}

// The head is a triangle at the tip whose other corners lie 7 px back along the line, turned 35
// degrees either way; for the arrow from (19, 16) to (30, 16) they fall near (24.3, 20) and (24.3,
// 12).
void DrawArrow(QPainter &p, QPointF from, QPointF to, const QColor &colour)
{
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    QLineF line(to, from);
    QLineF a = line;
    a.setLength(7);
    a.setAngle(line.angle() + 35);
    QLineF b = line;
    b.setLength(7);
    b.setAngle(line.angle() - 35);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({to, a.p2(), b.p2()}));
}

void DrawDocument(QPainter &p, const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - 7, r.top());
    path.lineTo(r.right(), r.top() + 7);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - 7, r.top()), QPointF(r.right() - 7, r.top() + 7));
    p.drawLine(QPointF(r.right() - 7, r.top() + 7), QPointF(r.right(), r.top() + 7));
    p.setPen(QPen(QColor(150, 165, 185), 1));
    for (qreal y = r.top() + 11; y < r.bottom() - 3; y += 4)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

void DrawFolder(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(150, 110, 20), 1.2));
    p.setBrush(QColor(240, 200, 90));
    QPainterPath back;
    back.moveTo(r.left(), r.bottom());
    back.lineTo(r.left(), r.top() + 3);
    back.lineTo(r.left() + 8, r.top() + 3);
    back.lineTo(r.left() + 11, r.top() + 6);
    back.lineTo(r.right(), r.top() + 6);
    back.lineTo(r.right(), r.bottom());
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 220, 120));
    p.drawPolygon(QPolygonF({QPointF(r.left(), r.bottom()), QPointF(r.left() + 5, r.top() + 11),
                             QPointF(r.right() + 3, r.top() + 11), QPointF(r.right(), r.bottom())}));
}

void DrawDisk(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(QColor(60, 100, 170));
    p.drawRoundedRect(r, 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.left() + 4, r.top() + 2, r.width() - 8, r.height() * 0.4));
    p.setBrush(QColor(190, 200, 215));
    p.drawRect(QRectF(r.left() + 6, r.bottom() - r.height() * 0.38, r.width() - 12, r.height() * 0.36));
}

} // namespace

QIcon ToolIcon(TToolPicture picture)
{
    QPixmap pixmap = Canvas(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    // Find and Write use the same panel and arrow mirrored: the panel on the left with a green
    // arrow leaving it, or on the right with a red arrow entering it.
    case TToolPicture::Find: // read from the device: device, arrow out of it
        DrawDevice(p, QRectF(2, 4, 17, 24));
        DrawArrow(p, QPointF(19, 16), QPointF(30, 16), QColor(0, 130, 0));
        break;
    case TToolPicture::Create: // a new, empty document with a star
        DrawDocument(p, QRectF(5, 2, 20, 27));
        // The badge is a filled circle of radius 6 at the lower right with a white plus on it.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 190, 0));
        p.drawEllipse(QPointF(24, 24), 6, 6);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(24, 20), QPointF(24, 28));
        p.drawLine(QPointF(20, 24), QPointF(28, 24));
        break;
    case TToolPicture::Load: // open from a file
        DrawFolder(p, QRectF(2, 6, 26, 21));
        break;
    case TToolPicture::Save: // save to a file
        DrawDisk(p, QRectF(4, 4, 24, 24));
        break;
    case TToolPicture::Write: // write to the device: arrow into it
        DrawDevice(p, QRectF(13, 4, 17, 24));
        DrawArrow(p, QPointF(1, 16), QPointF(13, 16), QColor(200, 30, 30));
        break;
    case TToolPicture::Close: // exit: an open door
        // The frame is drawn first, then a darker leaf over its left side, then an arrow leading
        // out.
        p.setPen(QPen(Ink, 1.2));
        p.setBrush(QColor(170, 120, 70));
        p.drawRect(QRectF(6, 3, 16, 26));
        p.setBrush(QColor(120, 80, 40));
        p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(15, 7), QPointF(15, 31), QPointF(6, 29)}));
        DrawArrow(p, QPointF(18, 16), QPointF(30, 16), QColor(200, 30, 30));
        break;
    }
    return QIcon(pixmap);
}

QPixmap FlagPicture(TLanguage language)
{
    QPixmap pixmap = Canvas(24, 16);
    QPainter p(&pixmap);
    // The Russian flag is three horizontal bands: white, blue and red.
    if (language == TLanguage::Russian) {
        p.fillRect(0, 0, 24, 6, Qt::white);
        p.fillRect(0, 5, 24, 6, QColor(0, 57, 166));
        p.fillRect(0, 11, 24, 5, QColor(213, 43, 30));
    } else {
        // Any other language gets a blue field with white diagonals 4 px wide under narrower red
        // ones, then an upright white cross 6 px wide with a red cross 4 px wide inside it.
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(0, 0, 24, 16, QColor(1, 33, 105));
        p.setPen(QPen(Qt::white, 4));
        p.drawLine(0, 0, 24, 16);
        p.drawLine(24, 0, 0, 16);
        p.setPen(QPen(QColor(200, 16, 46), 1.5));
        p.drawLine(0, 0, 24, 16);
        p.drawLine(24, 0, 0, 16);
        p.fillRect(9, 0, 6, 16, Qt::white);
        p.fillRect(0, 5, 24, 6, Qt::white);
        p.fillRect(10, 0, 4, 16, QColor(200, 16, 46));
        p.fillRect(0, 6, 24, 4, QColor(200, 16, 46));
    }
    // The grey frame is drawn without antialiasing so it stays one crisp pixel. A 23 x 15
    // rectangle with a 1 px pen covers the 24 x 16 pixmap edge to edge.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(120, 120, 120));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, 23, 15);
    return pixmap;
}

QPixmap InfoPicture(TLanguage language)
{
    const int w = 520, h = 300;
    QPixmap pixmap = Canvas(w, h);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The device front: a light panel with 60 partition LEDs in five columns of
    // twelve, the eight system indicators on the left and buttons beside the LEDs.
    QLinearGradient face(0, 0, 0, h);
    face.setColorAt(0, QColor(245, 247, 250));
    face.setColorAt(1, QColor(215, 222, 232));
    p.setPen(QPen(QColor(90, 100, 120), 2));
    p.setBrush(face);
    // The panel leaves a 10 px margin and ends 50 px above the bottom (y 10..250), which leaves
    // room for the two text lines below it.
    p.drawRoundedRect(QRectF(10, 10, w - 20, h - 60), 10, 10);
    const QColor sys[] = {QColor(220, 0, 0), QColor(220, 0, 0), QColor(240, 190, 0), QColor(220, 0, 0),
                          QColor(220, 0, 0), QColor(240, 190, 0), QColor(240, 190, 0), QColor(240, 190, 0)};
    // Eight indicators sit 26 px apart from y 38 to y 220, each with a grey bar to its right.
    for (int k = 0; k < 8; ++k) {
        p.setPen(Qt::NoPen);
        p.setBrush(sys[k]);
        p.drawEllipse(QPointF(40, 38 + 26 * k), 6, 6);
        p.setBrush(QColor(170, 178, 190));
        p.drawRect(QRectF(52, 35 + 26 * k, 26, 6));
    }
    for (int c = 0; c < 5; ++c) {
        for (int r = 0; r < 12; ++r) {
            // The colour comes from the index i = 12 c + r: i % 7 == 3 gives red, then i % 11 == 5
            // gives amber, then i % 5 == 4 gives dark, and anything else is green. For example, 3
            // and 10 are red, 5 is amber, 4 is dark and 0 is green.
            const int i = 12 * c + r;
            QColor led = QColor(0, 160, 0);
            if (i % 7 == 3)
                led = QColor(220, 0, 0);
            else if (i % 11 == 5)
                led = QColor(240, 190, 0);
            else if (i % 5 == 4)
                led = QColor(80, 90, 80);
            // Columns are 80 px apart from x 110 and rows 17 px apart from y 30; the last column's
            // bar ends at x 488 and the last row sits at y 217, both inside the panel.
            const qreal x = 110 + 80 * c, y = 30 + 17 * r;
            p.setPen(Qt::NoPen);
            p.setBrush(led);
            p.drawEllipse(QPointF(x, y + 4), 5, 5);
            p.setPen(QPen(QColor(120, 130, 145), 1));
            p.setBrush(QColor(235, 238, 242));
            p.drawRoundedRect(QRectF(x + 10, y, 22, 9), 2, 2);
            p.setBrush(QColor(200, 205, 212));
            p.drawRect(QRectF(x + 36, y + 2, 22, 5));
        }
    }
    // The product's line in the language of the run.
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(30, 50, 90));
    // The text is Russian for the Russian language and English for any other.
    const QString line = language == TLanguage::Russian
        ? QStringLiteral("Блок индикации N4100-VD / VKD")
        : QStringLiteral("LED indication block N4100-VD/VKD");
    // The title takes y 254..278 and the smaller second line y 278..298, each centred across the
    // full width.
    p.drawText(QRectF(0, h - 46, w, 24), Qt::AlignCenter, line);
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);
    const QString sub = language == TLanguage::Russian
        ? QStringLiteral("60 разделов, 8 системных индикаторов, 8 идентификаторов")
        : QStringLiteral("60 partitions, 8 system indicators, 8 credentials");
    p.drawText(QRectF(0, h - 22, w, 20), Qt::AlignCenter, sub);
    return pixmap;
}

QIcon KeyReadIcon()
{
    QPixmap pixmap = Canvas(20, 20);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A key: a ring on the left with a white hole, a shaft to the right and two teeth below it, 3
    // and 4 units tall.
    p.setPen(QPen(QColor(150, 110, 20), 1.2));
    p.setBrush(QColor(240, 200, 80));
    p.drawEllipse(QPointF(6, 10), 4.5, 4.5);
    p.drawRect(QRectF(10, 8.5, 9, 3));
    p.drawRect(QRectF(14, 11.5, 2, 3));
    p.drawRect(QRectF(17, 11.5, 2, 4));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(5.5, 10), 1.6, 1.6);
    return QIcon(pixmap);
}

QIcon ProgramIcon()
{
    QIcon icon;
    // One pixmap is made per size, so the icon holds its own picture for each of 16, 32, 48 and 64
    // px.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap = Canvas(size, size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The design is drawn in 64 units; at 16 px the scale is 0.25, so the 56-unit panel
        // becomes 14 px wide.
        p.scale(size / 64.0, size / 64.0);
        p.setPen(QPen(QColor(40, 60, 90), 3));
        p.setBrush(QColor(226, 235, 245));
        p.drawRoundedRect(QRectF(4, 8, 56, 48), 6, 6);
        const QColor leds[] = {QColor(0, 170, 0), QColor(220, 0, 0), QColor(240, 190, 0)};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                p.setPen(Qt::NoPen);
                // (r + c) % 3 shifts the colours by one per row, giving diagonals: the top row is
                // green, red, amber and the next is red, amber, green.
                p.setBrush(leds[(r + c) % 3]);
                p.drawEllipse(QPointF(18 + 14 * c, 20 + 12 * r), 4.5, 4.5);
            }
        icon.addPixmap(pixmap);
    }
    return icon;
}
