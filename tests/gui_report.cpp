// The window's "Save report…": the File menu entry right after "Save to a
// File", writing the HTML report of the configuration as the editors show it.

#include "gui_support.h"

#include "app/Questions.h"
#include "editors/NumberEdits.h"
#include "config/ConfigHtmlReport.h"

#include <QMenu>
#include <QPushButton>

using namespace guitest;

class TestReport : public QObject {
    Q_OBJECT

private slots:
    void saveReportWritesThePageOfTheEditedConfiguration()
    {
        TWindow window(QStringLiteral("Eng"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));

        // The entry follows "Save to a File" in the File menu.
        const QList<QAction *> actions = window->NFile->actions();
        const auto save = actions.indexOf(window->NFileSave);
        QVERIFY(save >= 0);
        QCOMPARE(actions.value(save + 1), window->NFileReport);
        QCOMPARE(window->NFileReport->text(), QStringLiteral("Save report…"));

        OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
        window->BitBtnCreatClick();
        QVERIFY(window->PageControl->isEnabled());
        window->ParamAll().ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("4711"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("panel"));
        window->AskReportFileName = [path] { return path; };
        window->NFileReport->trigger();
        QVERIFY2(window.Messages.Texts().isEmpty(), qPrintable(window.Messages.Texts().join('\n')));
        QFile file(path + QStringLiteral(".html"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral("<td>1</td><td>4711</td>"))); // the edit, not the image before it
        QVERIFY(html.contains(QStringLiteral("<svg class=\"led\"")));
        QVERIFY(!html.contains(QStringLiteral("<script")));
        QCOMPARE(window->ConfigImage().PartitionNumber(0), uint16_t(4711));
    }
};

QTEST_MAIN(TestReport)
#include "gui_report.moc"
