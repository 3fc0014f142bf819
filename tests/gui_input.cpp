// The window changes nothing by accident and shows what it is doing: the
// wheel over a closed list scrolls the page instead of changing the list,
// input made during a read is dropped, the status line tells the port, the
// running operation and the outcome, every list text can be read, the menus
// have their shortcuts, and a file named on the command line is opened.

#include "gui_support.h"

#include "app/FormSearch.h"
#include "app/Questions.h"
#include "app/StatusLine.h"
#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "editors/AddStateDialog.h"
#include "editors/EditorConversion.h"
#include "editors/IndicationPage.h"
#include "editors/NumberEdits.h"
#include "platform/RegistryStore.h"
#include "platform/SerialPortList.h"
#include "editors/ListGuard.h"
#include "editors/Tones.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>

using namespace guitest;

namespace {

// "New configuration" without a device: the model chooser answers with its
// first button (N4100-VKD).
void CreateNew(TWindow &window)
{
    OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
    window->BitBtnCreatClick();
}

void SearchAndSelect(int row)
{
    OnNextModal<TFormSearch>([row](TFormSearch *dialog) {
        dialog->BitBtn1->click();
        dialog->ListBox1->setCurrentRow(row);
        dialog->BitBtnOk->click();
    });
}

// The configuration as it would be saved or written: editors taken into the image.
QByteArray SavedBytes(TFormMain &form)
{
    EditorsToImage(form.ParamAll(), form.ConfigImage());
    const TConfigImage &image = form.ConfigImage();
    QByteArray bytes(reinterpret_cast<const char *>(image.Image.data()), int(image.Image.size()));
    for (int k = 1; k <= CodeCount; ++k) {
        const TCodeBytes code = image.Code(k);
        bytes.append(reinterpret_cast<const char *>(code.data()), int(code.size()));
    }
    return bytes;
}

QScrollArea *ScrollAreaOf(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    return nullptr;
}

// One wheel notch down over the middle of a widget, as the mouse sends it.
void WheelDown(QWidget *widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// Counts the mouse presses and key presses that reach an object.
class TInputCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
            ++Count;
        return false;
    }
};

// Posts a click on the File menu's title and a key press to the window.
void PostInput(TFormMain &form)
{
    QMenuBar *bar = form.menuBar();
    const QPoint at = bar->actionGeometry(form.NFile->menuAction()).center();
    QCoreApplication::postEvent(bar, new QMouseEvent(QEvent::MouseButtonPress, at, bar->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(bar, new QMouseEvent(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(form.PageControl, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
}

QString English(TStatusText text)
{
    return StatusText(TLanguage::English, text);
}

} // namespace

class TestInput : public QObject {
    Q_OBJECT

    std::unique_ptr<TDemoBus> fBus;

    void ResetDevices()
    {
        for (uint8_t a : {uint8_t(1), uint8_t(2)})
            fBus->Bus.WithDevice(a, [](SimDevice &device) {
                device.Memory = BaseImage();
                device.Codes = {};
                return 0;
            });
        fBus->Bus.ClearFaults(1);
        fBus->Bus.ClearFaults(2);
    }

private slots:
    void initTestCase()
    {
        fBus = std::make_unique<TDemoBus>();
        fBus->Bus.AddDevice(1, DeviceTypeVD);
        fBus->Bus.AddDevice(2, DeviceTypeVKD);
        QVERIFY(fBus->Start());
    }
    void init() { ResetDevices(); }
    void cleanupTestCase() { fBus.reset(); }

    // Every list of every page: a wheel turn leaves the configuration as it
    // was and scrolls the page the list stands on.
    void wheelOverAClosedListScrollsThePage()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        CreateNew(window);
        const QByteArray before = SavedBytes(*window.Form);
        int lists = 0;
        int scrolled = 0;
        for (int page = 0; page < window->PageControl->count(); ++page) {
            window->PageControl->setCurrentIndex(page);
            QWidget *current = window->PageControl->currentWidget();
            QTest::qWait(1);
            for (QComboBox *list : current->findChildren<QComboBox *>()) {
                ++lists;
                const int index = list->currentIndex();
                QScrollArea *area = ScrollAreaOf(list);
                QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
                if (bar)
                    bar->setValue(0);
                WheelDown(list);
                QCOMPARE(list->currentIndex(), index);
                if (bar && bar->maximum() > 0) {
                    QVERIFY2(bar->value() > 0, qPrintable(list->objectName() + " did not scroll its page"));
                    ++scrolled;
                }
            }
        }
        QCOMPARE(SavedBytes(*window.Form), before);
        // 60 type and 60 button lists, 9 lists of the device page, the
        // indication page's 128 colour, 32 sound lists and its type list, the
        // sound page's two lists.
        QVERIFY2(lists >= 60 + 60 + 9 + 128 + 32 + 1 + 2, qPrintable(QString::number(lists)));
        QVERIFY(scrolled >= 120 + 160);
    }

    // An opened list still scrolls its own items.
    void wheelOverAnOpenedListScrollsItsItems()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        CreateNew(window);
        window->PageControl->setCurrentWidget(window->PageSettings);
        auto *ind = window->PageSettings->findChild<TParamIndPage *>();
        QComboBox *priority = ind->ArraySoundPrior[0]; // 99 items
        priority->setCurrentIndex(0);
        priority->showPopup();
        QAbstractItemView *view = priority->view();
        QVERIFY(WaitFor([view] { return view->isVisible(); }, 5000));
        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(0);
        WheelDown(view->viewport());
        QVERIFY(bar->value() > 0);
        // The popup is as wide as the longest item.
        for (QComboBox *list : {static_cast<QComboBox *>(priority), static_cast<QComboBox *>(ind->ArrayIndColorPos[0])}) {
            list->showPopup();
            QVERIFY(WaitFor([list] { return list->view()->isVisible(); }, 5000));
            QVERIFY2(list->view()->viewport()->width() >= list->view()->sizeHintForColumn(0),
                     qPrintable(QString("%1 < %2").arg(list->view()->viewport()->width()).arg(list->view()->sizeHintForColumn(0))));
            list->hidePopup();
        }
    }

    // The 37-pixel colour lists show every colour text whole, in both
    // languages; a list whose text is cut shows it whole as its tooltip.
    void everyListTextIsReadable()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        CreateNew(window);
        auto *ind = window->PageSettings->findChild<TParamIndPage *>();
        TIndColorPosComboBox *colour = ind->ArrayIndColorPos[0];
        QCOMPARE(colour->width(), 37);
        for (TLanguage language : {TLanguage::Russian, TLanguage::English})
            for (const QString &text : SourceTables(language).Colours)
                QVERIFY2(colour->fontMetrics().horizontalAdvance(text) <= ListTextRect(colour).width(),
                         qPrintable(text));
        QVERIFY(SourceTables(TLanguage::Russian).Colours.contains(QStringLiteral("Зп")));
        QVERIFY(SourceTables(TLanguage::English).Colours.contains(QStringLiteral("GH")));

        // A long partition type in its 133-pixel list.
        window->PageControl->setCurrentWidget(window->PageObject);
        QComboBox *type = window->ParamAll().ParamObjPage.ArrayComboBoxType[0];
        int longest = 0;
        for (int i = 1; i < type->count(); ++i)
            if (type->itemText(i).size() > type->itemText(longest).size())
                longest = i;
        type->setCurrentIndex(longest);
        QVERIFY(ListTextClipped(type));
        const QPoint at(type->width() / 2, type->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, type->mapToGlobal(at));
        QApplication::sendEvent(type, &help);
        QVERIFY(WaitFor([] { return QToolTip::isVisible(); }, 5000));
        QCOMPARE(QToolTip::text(), type->itemText(longest));
        QToolTip::hideText();
        type->setCurrentIndex(0);
        QVERIFY(!ListTextClipped(type));
    }

    // A label greys out with its list: the button labels of an N4100-VD.
    void labelsGreyOutWithTheirControls()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        SearchAndSelect(0); // the N4100-VD
        window->BitBtnFindClick();
        QLabel *label = window->ParamAll().ParamObjPage.ArrayLabelBut[0];
        QVERIFY(!label->isEnabled());
        const QPalette palette = label->palette();
        QVERIFY(palette.color(QPalette::Disabled, QPalette::WindowText)
                != palette.color(QPalette::Active, QPalette::WindowText));
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));
        // Every disabled label of the pages is drawn in another colour than
        // the enabled ones: the access code of the N4100-VD, and the sound
        // labels of a system indication type, whose lists cannot change.
        auto *ind = window->PageSettings->findChild<TParamIndPage *>();
        ind->SelectIndicationType(13);
        QVERIFY(!ind->ArraySoundType[0]->isEnabled());
        const QList<QLabel *> disabled{window->ParamAll().ParamMainPage.LabelMainPin, ind->ArraySoundTypeLabel[0],
                                       ind->ArraySoundPriorLabel[0], ind->ArraySoundTypeLabel[15]};
        for (QLabel *grey : disabled) {
            QVERIFY2(!grey->isEnabled(), qPrintable(grey->text()));
            QVERIFY2(grey->palette().color(QPalette::Disabled, QPalette::WindowText)
                         != grey->palette().color(QPalette::Active, QPalette::WindowText),
                     qPrintable(grey->text()));
        }
        ind->SelectIndicationType(0);
        QVERIFY(ind->ArraySoundTypeLabel[0]->isEnabled());
        QVERIFY(!ind->ArraySoundTypeLabel[15]->isEnabled());
    }

    // Input posted while a slow device is read is dropped, not replayed when
    // the read ends; the busy cursor shows meanwhile.
    void inputDuringAReadIsDropped()
    {
        // Every answer of the N4100-VD comes 3 ms late: the read takes seconds.
        fBus->Bus.SetFaults(1, {TSimFault{TSimFaultKind::Delay, 3}});
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        TInputCounter menuBarInput;
        TInputCounter pagesInput;
        window->menuBar()->installEventFilter(&menuBarInput);
        window->PageControl->installEventFilter(&pagesInput);

        bool posted = false;
        bool busyCursor = false;
        QStringList progress;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString text = window->StatusLine().Text();
            if (progress.isEmpty() || progress.last() != text)
                progress.append(text);
            if (!posted && window->InputBlocked() && text.startsWith(QStringLiteral("Reading "))) {
                posted = true;
                busyCursor = window->cursor().shape() == Qt::WaitCursor;
                PostInput(*window.Form);
            }
        });
        watch.start(5);
        SearchAndSelect(0);
        window->BitBtnFindClick();
        watch.stop();
        QVERIFY(posted);
        QVERIFY(busyCursor);
        QVERIFY(window->ConfigImage().Loaded);
        QTest::qWait(200);
        QCOMPARE(menuBarInput.Count, 0);
        QCOMPARE(pagesInput.Count, 0);
        QVERIFY(!window->NFile->isVisible());
        QVERIFY(!window->InputBlocked());
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
        // Progress in words on the way.
        QVERIFY2(std::any_of(progress.begin(), progress.end(),
                             [](const QString &t) {
                                 return t.startsWith(QStringLiteral("Reading ")) && t.endsWith(QStringLiteral(" of 8,069 bytes"))
                                     && t != QStringLiteral("Reading 0 of 8,069 bytes");
                             }),
                 qPrintable(progress.join(QStringLiteral(" | "))));

        // The same input once the window is idle again is taken.
        PostInput(*window.Form);
        QTest::qWait(100);
        QVERIFY(menuBarInput.Count > 0);
        QVERIFY(pagesInput.Count > 0);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    // During a search the main window takes no input, while the search
    // dialog's stop button, clicked with the mouse, still stops it.
    void stopButtonWorksDuringASearch()
    {
        // Slow answers: the search takes long enough to be stopped midway.
        fBus->Bus.SetFaults(1, {TSimFault{TSimFaultKind::Delay, 20}});
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        bool blocked = false;
        bool searchingSaid = false;
        bool clicked = false;
        int reached = 0;
        OnNextModal<TFormSearch>([&](TFormSearch *dialog) {
            auto *watch = new QTimer(dialog);
            QObject::connect(watch, &QTimer::timeout, dialog, [&, dialog, watch] {
                if (!dialog->Searching() || dialog->ProgressBar1->value() < 2)
                    return;
                watch->stop();
                blocked = window->InputBlocked() && window->cursor().shape() == Qt::WaitCursor;
                searchingSaid = window->StatusLine().Text() == English(TStatusText::Searching);
                const QPoint at = dialog->BitBtn1->rect().center();
                QCoreApplication::postEvent(dialog->BitBtn1, new QMouseEvent(QEvent::MouseButtonPress, at,
                                            dialog->BitBtn1->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                            Qt::NoModifier));
                QCoreApplication::postEvent(dialog->BitBtn1, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                            dialog->BitBtn1->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                            Qt::NoModifier));
                clicked = true;
            });
            watch->start(2);
            dialog->BitBtn1->click(); // runs the search until it ends or is stopped
            reached = dialog->ProgressBar1->value();
            QVERIFY(!dialog->Searching());
            dialog->BitBtnCancel->click();
        });
        window->BitBtnFindClick();
        QVERIFY(clicked);
        QVERIFY(blocked);
        QVERIFY(searchingSaid);
        QVERIFY2(reached < 100, qPrintable(QString::number(reached))); // stopped long before address 125
        QVERIFY(!window->InputBlocked());
        QCOMPARE(window->StatusLine().Text(), English(TStatusText::SearchCancelled));
    }

    // The close box during a read keeps the window open and says why.
    void closeBoxDuringAReadExplains()
    {
        fBus->Bus.SetFaults(1, {TSimFault{TSimFaultKind::Delay, 2}});
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        bool closed = true;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (window->InputBlocked() && window->StatusLine().Text().startsWith(QStringLiteral("Reading "))) {
                watch.stop();
                closed = window->close();
            }
        });
        watch.start(5);
        SearchAndSelect(0);
        window->BitBtnFindClick();
        QVERIFY(!closed);
        QVERIFY(window->isVisible());
        QVERIFY(window->ConfigImage().Loaded);
        QVERIFY(window.Messages.Texts().contains(English(TStatusText::CloseWhileBusy)));
        window.Messages.Shown.clear();
        QVERIFY(window->close()); // idle: closes, asks nothing
        QVERIFY(window.Messages.Shown.isEmpty());
    }

    // The status line after each kind of operation, and in the cases where
    // the window otherwise says nothing.
    void statusLineTellsTheOutcome()
    {
        TSilentTonePlayer silence;
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1")}, 1,
                       [&silence](TFormMainOptions &options) { options.Tones = &silence; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        auto status = [&window] { return window->StatusLine().Text(); };
        // The port: the demonstration server stands in for every port, and
        // COM1 names a device path only when the machine has one.
        const QString path = GetComName(1);
        QCOMPARE(window->StatusLine().PortLabel->text(),
                 path.isEmpty() ? QStringLiteral("COM1 — not present on this computer")
                                : QStringLiteral("COM1 — ") + path);
        QVERIFY(window->statusBar()->isVisible());

        // Nothing loaded: save and write say so.
        window->BitBtnSaveClick();
        QCOMPARE(status(), English(TStatusText::NothingLoaded));
        window->BitBtnWriteClick();
        QCOMPARE(status(), English(TStatusText::NothingLoaded));

        // A new configuration cannot be written without a device read.
        CreateNew(window);
        QCOMPARE(status(), QStringLiteral("New base configuration of the N4100-VKD"));
        window->BitBtnWriteClick();
        QCOMPARE(status(), English(TStatusText::WriteWithoutDevice));
        QVERIFY(window.Messages.Shown.isEmpty());

        // A refused state: type 0 row 1 holds the waiting state alone.
        window->PageControl->setCurrentWidget(window->PageSettings);
        auto *ind = window->PageSettings->findChild<TParamIndPage *>();
        auto *addState = window->findChild<TfAddState *>();
        QCOMPARE(ind->ArrayListEvent[0]->count(), 1);
        QTimer::singleShot(0, addState, [addState] {
            addState->IndAllListEvent->setCurrentRow(0);
            addState->bGetStateOk->click();
        });
        ind->ArrayEventAdd[0]->click();
        QCOMPARE(ind->ArrayListEvent[0]->count(), 1);
        QCOMPARE(status(), English(TStatusText::StateRefused));

        // Play without an audio output.
        auto *sound = window->PageSound->findChild<TParamSoundPage *>();
        sound->ButtonSoundSee->click();
        QCOMPARE(status(), English(TStatusText::NoAudioOutput));

        // Read: the outcome names the device.
        SearchAndSelect(1);
        window->BitBtnFindClick();
        QCOMPARE(status(), QStringLiteral("Read the configuration of the N4100-VKD at address 2"));

        // Loading indication type 0 has put its canonical colour nibbles into
        // the image; once they are written, a write has nothing to send.
        window->BitBtnWriteClick();
        QVERIFY2(status().startsWith(QStringLiteral("Written ")), qPrintable(status()));
        window->BitBtnWriteClick();
        QCOMPARE(status(), English(TStatusText::NothingToWrite));

        // One partition number changed: its low byte.
        window->ParamAll().ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("77"));
        window->BitBtnWriteClick();
        QCOMPARE(status(), QStringLiteral("Written 1 byte in 1 run, 0 codes"));
        QCOMPARE(fBus->Bus.WithDevice(2, [](SimDevice &device) { return int(device.Memory[PartitionNumberOffset]); }),
                 77);

        // Write failure: the device goes silent.
        window->ParamAll().ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("78"));
        fBus->Bus.SetFaults(2, {TSimFault{TSimFaultKind::Silence}});
        window->BitBtnWriteClick();
        QVERIFY2(status().startsWith(QStringLiteral("Write failed: the device stopped answering after 0 of 1 bytes")),
                 qPrintable(status()));
        fBus->Bus.ClearFaults(2);

        // Read failure.
        fBus->Bus.SetFaults(1, {TSimFault{TSimFaultKind::Silence}.FromRequest(200)});
        window.Messages.Answers = {TMessageAnswer::Yes};
        SearchAndSelect(0);
        window->BitBtnFindClick();
        // The search asked the device twice, so the first 197 blocks that hold
        // a configuration byte were read (the others are never asked for):
        // the configuration bytes among them.
        int read = 0;
        for (int block = 0, asked = 0; block < 8444 / 8 + 1 && asked < 197; ++block) {
            int used = 0;
            for (int n = block * 8; n < block * 8 + 8 && n < 8444; ++n)
                used += InUsedMap(n) ? 1 : 0;
            if (used > 0) {
                read += used;
                ++asked;
            }
        }
        QCOMPARE(status(), QStringLiteral("Read failed: the device stopped answering after %1 of 8,069 bytes")
                               .arg(QLocale(QLocale::English).toString(read)));
    }

    // The File menu's shortcuts and the menus' mnemonics.
    void shortcutTable_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("new") << "NFileCreat" << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("open") << "NFileLoad" << QKeySequence(Qt::CTRL | Qt::Key_O);
        QTest::newRow("save") << "NFileSave" << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("read") << "NFileFind" << QKeySequence(Qt::CTRL | Qt::Key_R);
        QTest::newRow("write") << "NFileWrite" << QKeySequence(Qt::CTRL | Qt::Key_W);
        QTest::newRow("exit") << "NFileClose" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    }
    void shortcutTable()
    {
        QFETCH(QString, entry);
        QFETCH(QKeySequence, keys);
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        auto *action = window->findChild<QAction *>(entry);
        QVERIFY(action);
        QCOMPARE(action->shortcut(), keys);
        QVERIFY(window->NFile->actions().contains(action));
        QCOMPARE(window->NFile->title(), QStringLiteral("&File"));
        QCOMPARE(window->NComPort->title(), QStringLiteral("&COM Port"));
    }

    // The keyboard shortcut runs the entry's action (Ctrl+N asks for the model).
    void shortcutRunsTheAction()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.Form.get()));
        bool asked = false;
        OnNextModal<TfQuestions>([&asked](TfQuestions *dialog) {
            asked = true;
            dialog->Button1->click();
        }, 10000);
        QTest::keyClick(window.Form.get(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(WaitFor([&asked] { return asked; }, 10000));
        QVERIFY(window->ConfigImage().Loaded);
    }

    // Tab goes through every page in reading order: the partition cells in
    // their numbering (down each column), within a cell top to bottom; the
    // device page's left column, then its right one; the indication rows one
    // after another, each left to right; the other pages line by line.
    void tabOrderFollowsReadingOrder()
    {
        TWindow window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        CreateNew(window); // the N4100-VKD: every control enabled but the reader type
        using TKey = std::array<int, 4>;
        const auto partition = [](QPoint p) { return TKey{p.x() / 169, p.y() / 72, p.y(), p.x()}; };
        const auto device = [](QPoint p) { return TKey{p.x() >= 433, p.y(), p.x(), 0}; };
        const auto lines = [](QPoint p) { return TKey{p.y() / 20, p.x(), p.y(), 0}; };
        const auto rows = [](QPoint p) { return TKey{p.y() < 40 ? -1 : (p.y() - 40 - 19) / 73, p.x(), p.y(), 0}; };
        const std::vector<std::pair<QWidget *, std::function<TKey(QPoint)>>> pages{
            {window->PageObject, partition}, {window->PageMain, device}, {window->PageKey, lines},
            {window->PageSettings, rows},    {window->PageSound, lines}};
        for (const auto &[page, key] : pages) {
            window->PageControl->setCurrentWidget(page);
            QTest::qWait(1);
            QList<QWidget *> focusable;
            for (QWidget *w : page->findChildren<QWidget *>())
                if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(page)
                    && !qobject_cast<QScrollBar *>(w) && !qobject_cast<QAbstractScrollArea *>(w->parentWidget()))
                    focusable.append(w);
            QVERIFY2(focusable.size() >= 3, qPrintable(QString("%1: %2 of %3").arg(page->objectName()).arg(focusable.size()).arg(page->findChildren<QWidget *>().size())));
            // The order of the focus chain, as Tab walks it.
            QList<QWidget *> chain;
            for (QWidget *start = page->nextInFocusChain(); start != page; start = start->nextInFocusChain())
                if (focusable.contains(start) && !chain.contains(start))
                    chain.append(start);
            QCOMPARE(chain.size(), focusable.size());
            QList<QWidget *> reading = focusable;
            std::stable_sort(reading.begin(), reading.end(), [page, key](QWidget *a, QWidget *b) {
                return key(a->mapTo(page, QPoint(0, 0))) < key(b->mapTo(page, QPoint(0, 0)));
            });
            for (int i = 0; i < chain.size(); ++i)
                QVERIFY2(chain[i] == reading[i],
                         qPrintable(QString("%1: step %2 is %3 at (%4,%5), reading order has %6 at (%7,%8)")
                                        .arg(page->objectName()).arg(i)
                                        .arg(chain[i]->metaObject()->className()).arg(chain[i]->mapTo(page, QPoint()).x())
                                        .arg(chain[i]->mapTo(page, QPoint()).y())
                                        .arg(reading[i]->metaObject()->className()).arg(reading[i]->mapTo(page, QPoint()).x())
                                        .arg(reading[i]->mapTo(page, QPoint()).y())));
        }
    }

    // Each COM menu entry tells which device it stands for; so does the
    // status line for the selected port.
    void comEntriesNameTheirDevice()
    {
        const QString path = QStringLiteral("/dev/ttyUSB47");
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(QLatin1String(TSerialPortList::SerialCommKey), true));
            QVERIFY(registry.WriteString(path, QStringLiteral("COM47")));
        }
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1"), QStringLiteral("COM47")}, 47);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        QAction *entry = window->ComEntries().last();
        QCOMPARE(entry->text(), QStringLiteral("COM47"));
        QVERIFY(entry->isChecked());
        QCOMPARE(entry->toolTip(), path);
        QCOMPARE(entry->statusTip(), path);
        QCOMPARE(window->StatusLine().PortLabel->text(), QStringLiteral("COM47 — ") + path);
        window->FCommPortClick(window->ComEntries().first());
        QVERIFY(window->StatusLine().PortLabel->text().startsWith(QStringLiteral("COM1 — ")));
        TRegistry registry;
        QVERIFY(registry.OpenKey(QLatin1String(TSerialPortList::SerialCommKey), false));
        registry.DeleteValue(path);
    }

    // A port that reaches the bus over the network names that in the status line.
    void statusLineNamesNetworkPorts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("workType");
        QTest::addColumn<QString>("expected");
        const QString rs = QString::fromLatin1(RSWorkTypeKey);
        QTest::newRow("converters") << rs + QStringLiteral("\\PORT5") << "ObmenEthernet"
                                    << "COM5 — Ethernet to RS-485 converters (UDP)";
        QTest::newRow("service") << rs << "ObmenXMLRPC" << "COM5 — line-driver service at 127.0.0.1:8090 (XML-RPC)";
    }
    void statusLineNamesNetworkPorts()
    {
        QFETCH(QString, key);
        QFETCH(QString, workType);
        QFETCH(QString, expected);
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(key, true));
            QVERIFY(registry.WriteString(QStringLiteral("WORKTYPE"), workType));
        }
        {
            TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM5")}, 5);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
            QCOMPARE(window->StatusLine().PortLabel->text(), expected);
        }
        TRegistry registry;
        QVERIFY(registry.OpenKey(key, false));
        registry.DeleteValue(QStringLiteral("WORKTYPE"));
    }

    // n4100cfg FILE.vconf opens the file as "Open from a File" does.
    void fileOnTheCommandLineIsOpened()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("panel.vconf"));
        {
            TConfigImage image;
            image.Image = BaseImage();
            image.Model = TDeviceModel::VD;
            image.Image[PartitionNumberOffset] = 42;
            QCOMPARE(SaveConfigFile(image, good), TSaveResult::Ok);
        }
        const QString bad = dir.filePath(QStringLiteral("broken.vconf"));
        {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a configuration");
        }
        {
            TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1")}, 1,
                           [&good](TFormMainOptions &options) { options.StartFile = good; });
            window->show();
            QVERIFY(WaitFor([&window] { return window->ConfigImage().Loaded; }, 10000));
            QCOMPARE(window->ConfigImage().Model, TDeviceModel::VD);
            QCOMPARE(window->ParamAll().ParamObjPage.ArrayEditNumber[0]->text(), QStringLiteral("42"));
            QVERIFY(window->PageControl->isEnabled());
            QVERIFY(window.Messages.Shown.isEmpty()); // no question: the user chose the file
            QCOMPARE(window->StatusLine().Text(), QStringLiteral("Opened ") + QDir::toNativeSeparators(good));
        }
        {
            TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1")}, 1,
                           [&bad](TFormMainOptions &options) { options.StartFile = bad; });
            window->show();
            QVERIFY(WaitFor([&window] { return !window.Messages.Shown.isEmpty(); }, 10000));
            QCOMPARE(window.Messages.Texts().last(), Message(10));
            QCOMPARE(window.Messages.Shown.last().Kind, TMessageKind::Error);
            QVERIFY(!window->ConfigImage().Loaded);
            QVERIFY(!window->PageControl->isEnabled());
        }
    }
};

QTEST_MAIN(TestInput)
#include "gui_input.moc"
