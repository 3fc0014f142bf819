// Times an indication type switch on the indication settings page (128 colour
// lists, 32 sound lists, 16 state lists and the add-state pool refreshed) and
// the opening of the preview window, on the offscreen platform.
// Prints figures only; nothing here is a pass/fail check.

#include "config/BaseImage.h"
#include "config/TextTables.h"
#include "editors/AddStateDialog.h"
#include "editors/IndicationPage.h"
#include "editors/PreviewWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

double MeanMs(const QElapsedTimer &clock, int count)
{
    return double(clock.nsecsElapsed()) / 1e6 / count;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TConfigImage image;
    image.Image = BaseImage();
    image.Loaded = true;
    const TTextTables &tables = SourceTables(TLanguage::Russian);

    QWidget main;
    main.resize(1008, 622);
    TSilentTonePlayer tones;
    auto *preview = new TFormSeeInd(image, &main, &tones);
    auto *addState = new TfAddState(&main);
    auto *page = new TParamIndPage(image, *addState, *preview, &main);
    page->setGeometry(0, 0, 1008, 582);
    preview->ApplyLanguage(tables);
    addState->ApplyLanguage(tables);
    page->ApplyLanguage(tables);
    main.show();

    // The first pass over all 24 types, as a user's first visits see it
    // (style and font caches still cold).
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < IndicationTypeCount; ++t) {
        page->SelectIndicationType(t);
        page->repaint();
        QCoreApplication::processEvents();
    }
    const double firstPassMs = MeanMs(clock, IndicationTypeCount);

    // Steady state: the handler alone, then the handler with the repaint and
    // the events that follow it on screen.
    constexpr int Switches = 480;
    clock.restart();
    for (int k = 0; k < Switches; ++k)
        page->SelectIndicationType(k % IndicationTypeCount);
    const double handlerMs = MeanMs(clock, Switches);

    constexpr int PaintedSwitches = 240;
    clock.restart();
    for (int k = 0; k < PaintedSwitches; ++k) {
        page->SelectIndicationType(k % IndicationTypeCount);
        page->repaint();
        QCoreApplication::processEvents();
    }
    const double paintedMs = MeanMs(clock, PaintedSwitches);

    clock.restart();
    for (int k = 0; k < PaintedSwitches; ++k) {
        page->repaint();
        QCoreApplication::processEvents();
    }
    const double repaintMs = MeanMs(clock, PaintedSwitches);

    // Opening the preview (alternately all rows and one row) and closing it at once.
    std::array<QStringList, IndicationRowCount> states;
    for (int r = 0; r < IndicationRowCount; ++r)
        states[r] = page->RowStates(r);
    constexpr int Openings = 60;
    clock.restart();
    for (int k = 0; k < Openings; ++k) {
        QTimer::singleShot(0, preview, [preview] { preview->ButtonFormSeeClose->click(); });
        preview->ShowPreview(k % 2 ? TFormSeeInd::TSeeMode::OneRow : TFormSeeInd::TSeeMode::AllRows, 1 + k % 16,
                             k % IndicationTypeCount, states);
    }
    const double previewMs = MeanMs(clock, Openings);

    std::printf("indication type switch, first pass over the 24 types, with repaint: %.2f ms\n", firstPassMs);
    std::printf("indication type switch, handler only, mean of %d: %.2f ms\n", Switches, handlerMs);
    std::printf("indication type switch with repaint, mean of %d: %.2f ms\n", PaintedSwitches, paintedMs);
    std::printf("repaint of the page alone, mean of %d: %.2f ms\n", PaintedSwitches, repaintMs);
    std::printf("preview window open and close, mean of %d: %.2f ms\n", Openings, previewMs);
    return 0;
}
