#pragma once
// Helpers of the window tests: a scripted message box, answering the next
// modal dialog, a private settings file, and simulated devices behind the
// demonstration socket.

#include "app/FormMain.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimDemoServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace guitest {

// Stands in for the message boxes: records every message and answers from a
// queue (Yes for a question, Ok for a notice when the queue is empty).
struct TMessageScript {
    struct TShown {
        TMessageKind Kind;
        QString Text;
        TMessageButtons Buttons;
    };
    QList<TShown> Shown;
    std::deque<TMessageAnswer> Answers;

    TMessageFunction Function()
    {
        return [this](TMessageKind kind, const QString &text, TMessageButtons buttons) {
            Shown.append({kind, text, buttons});
            if (buttons == TMessageButtons::Ok)
                return TMessageAnswer::Ok;
            if (Answers.empty())
                return TMessageAnswer::Yes;
            const TMessageAnswer answer = Answers.front();
            Answers.pop_front();
            return answer;
        };
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TShown &shown : Shown)
            texts.append(shown.Text);
        return texts;
    }
};

// Runs action on the next modal dialog of type T as soon as it is shown (the
// dialog's own event loop runs the action). Gives up after timeoutMs.
template <class T>
void OnNextModal(std::function<void(T *)> action, int timeoutMs = 60000)
{
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action, timeoutMs] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            QPointer<T> guard(dialog);
            action(dialog);
            // A failed check inside the action leaves the dialog open: close
            // it after a while so the test ends instead of hanging.
            if (guard && guard->isVisible())
                QTimer::singleShot(30000, guard, [guard] {
                    if (guard && guard->isVisible()) {
                        qWarning("closing a dialog the test left open");
                        guard->reject();
                    }
                });
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            qWarning("no modal dialog of the expected kind appeared");
            if (QWidget *other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start();
}

// Processes events until cond() holds or timeoutMs passed; returns cond().
inline bool WaitFor(const std::function<bool()> &cond, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond() && !deadline.hasExpired())
        QTest::qWait(10);
    return cond();
}

// A settings file of its own in a temporary folder.
struct TSettingsFolder {
    QTemporaryDir Dir;
    QString Path() const { return Dir.filePath(QStringLiteral("Settings.ini")); }
    void Write(const QString &key, const QVariant &value)
    {
        QSettings file(Path(), QSettings::IniFormat);
        file.setValue(key, value);
        file.sync();
    }
    QVariant Read(const QString &key) const
    {
        QSettings file(Path(), QSettings::IniFormat);
        return file.value(key);
    }
};

// A main window over a private settings file and an injected port list, with
// its messages scripted.
struct TWindow {
    TSettingsFolder Settings;
    TMessageScript Messages;
    std::unique_ptr<TFormMain> Form;

    explicit TWindow(const QString &language = QStringLiteral("Eng"),
                     QStringList ports = {QStringLiteral("COM1")}, int com = 1,
                     const std::function<void(TFormMainOptions &)> &adjust = {})
    {
        Settings.Write(QStringLiteral("Language/Language"), language);
        Settings.Write(QStringLiteral("Settings/Com"), com);
        TFormMainOptions options;
        options.SettingsPath = Settings.Path();
        options.PortNames = [ports] { return ports; };
        if (adjust)
            adjust(options);
        Form = std::make_unique<TFormMain>(options);
        Form->MessageFunction = Messages.Function();
    }
    TFormMain *operator->() const { return Form.get(); }
};

// Simulated devices answering on the demonstration socket. Create it before
// the window: the bus session looks for the demonstration server when it is
// made.
struct TDemoBus {
    SimBus Bus;
    std::unique_ptr<SimDemoServer> Server;

    TDemoBus()
    {
        n4100test::IsolateProcessState();
        // No pause between exchanges: a read is about 1060 of them.
        n4100test::TTestTiming timing;
        timing.PauseFromSession = 0;
        n4100test::WriteTestTiming(timing);
        Server = std::make_unique<SimDemoServer>(Bus);
    }
    bool Start() { return Server->Start(); }
};

} // namespace guitest
