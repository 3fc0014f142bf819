#pragma once
// What the device tests share: a TOperationUi that records what the
// operations show and answers their questions from a script, and the simulated
// bus set-up with a session for the operations.

#include "support/SimFixture.h"

#include "config/TextTables.h"
#include "device/OperationUi.h"

#include <deque>
#include <functional>
#include <vector>

namespace n4100test {

struct TShownMessage {
    TMessageKind Kind;
    QString Text;
    TMessageButtons Buttons;
};

class TRecordingUi : public TOperationUi {
public:
    void ProgressStart(int maximum) override
    {
        ProgressMaximum = maximum;
        ProgressPosition = 0;
        ++ProgressStarts;
    }
    void ProgressStep(int by) override { ProgressPosition += by; }
    void ProgressEnd() override { ++ProgressEnds; }
    void SetBusy(bool busy) override
    {
        Busy = busy;
        BusyChanges.push_back(busy);
    }
    TMessageAnswer ShowMessage(TMessageKind kind, const QString &text,
                               TMessageButtons buttons) override
    {
        Messages.push_back({kind, text, buttons});
        if (buttons == TMessageButtons::Ok)
            return TMessageAnswer::Ok;
        if (Answers.empty())
            return TMessageAnswer::Yes;
        const TMessageAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ProcessEvents() override
    {
        ++EventRuns;
        if (OnProcessEvents)
            OnProcessEvents();
    }
    bool Cancelled() const override { return CancelRequested; }

    // Texts of the messages shown, in order.
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &m : Messages)
            texts << m.Text;
        return texts;
    }

    std::deque<TMessageAnswer> Answers; // answers to questions; Yes when empty
    std::vector<TShownMessage> Messages;
    std::function<void()> OnProcessEvents;
    bool CancelRequested = false;
    bool Busy = false;
    std::vector<bool> BusyChanges;
    int ProgressMaximum = 0;
    int ProgressPosition = 0;
    int ProgressStarts = 0;
    int ProgressEnds = 0;
    int EventRuns = 0;
};

// Simulated devices on a pseudo-terminal and a session prepared for the
// operations. The line and the session run at 115200 baud with a short
// turnaround so that a whole configuration read stays short; the answer
// wait is generous (a stalled machine costs a retry, not a failure) unless a
// test that provokes silence shortens it.
class DeviceBusTest : public SimSessionTest {
protected:
    static constexpr int Port = 1;

    void SetUp() override
    {
        SelectWorkingLanguage(TLanguage::English);
        SimSessionTest::SetUp();
    }

    static TSimLineTiming FastLine()
    {
        TSimLineTiming timing;
        timing.Baud = 115200;
        timing.TurnaroundMs = 10.0;
        return timing;
    }

    // Starts the line and the session; answerWaitMs is the registry's answer
    // wait (CmdTimeoutConstant, and TimeoutConstant for the event read) for
    // this test.
    TRSSession &Start(int answerWaitMs = 3000, TSimLineTiming timing = FastLine())
    {
        TTestTiming testTiming;
        testTiming.CmdTimeoutConstant = answerWaitMs;
        testTiming.TimeoutConstant = answerWaitMs;
        WriteTestTiming(testTiming);
        WriteRegInt(QString::fromLatin1(RSRegistryKey), QStringLiteral("SpeedRSS"),
                    static_cast<int>(timing.Baud));
        StartLine(timing);
        return MakeSession();
    }

    // Requests to an address (optionally of one command) with the session's
    // retries folded: a retry repeats the same frame right after the first.
    std::vector<TSimLogEntry> Requests(uint8_t address, int command = -1) const
    {
        std::vector<TSimLogEntry> folded;
        for (const TSimLogEntry &entry : LogFor(address, command))
            if (folded.empty() || folded.back().Raw != entry.Raw)
                folded.push_back(entry);
        return folded;
    }

    TRecordingUi Ui;
};

} // namespace n4100test
