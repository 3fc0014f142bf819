#pragma once
// The main window's status line: the port in use at the right, and at the
// left the running operation with its progress in words, then the outcome of
// the last operation or a notice of an action that changed nothing.
//
// The device operations report progress as ProgressStart/ProgressStep; the
// window tells the status line which operation it runs, and the line counts
// the parts: the first progress range of a read or write is the configuration
// bytes, the second the credential codes.

#include <QString>

class QLabel;
class QMainWindow;

enum class TStatusOperation { None, Read, Write };

class TStatusLine {
public:
    explicit TStatusLine(QMainWindow *window);

    QLabel *OperationLabel; // StatusOperation
    QLabel *PortLabel;      // StatusPort

    void SetPort(const QString &text);
    // A notice or an outcome; ends the running operation's text.
    void Show(const QString &text);
    QString Text() const;

    // An operation starts: its progress ranges are counted from here.
    void Begin(TStatusOperation operation);
    void ProgressStart(int maximum);
    void ProgressStep(int by);
    // The configuration bytes done and their total, as last reported.
    int BytesDone() const { return fBytesDone; }
    int BytesTotal() const { return fBytesTotal; }

    // "2,150" in English, "2 150" in Russian.
    static QString Number(int n);

private:
    void ShowProgress();

    TStatusOperation fOperation = TStatusOperation::None;
    int fPart = -1; // 0 = bytes, 1 = codes
    int fValue = 0;
    int fSteps = 0; // sum of the steps of this part
    int fMaximum = 0;
    int fBytesDone = 0;
    int fBytesTotal = 0;
};
