#pragma once
// The system's texts in Russian and English.
//
// Every table exists twice, once per language, fixed in the program (Russian
// stored as UTF-8). Once per run the tables of the chosen language are copied
// into the working set, which everything else reads by number at the time of
// use. Message 1 is needed before that (the COM menu placeholder) and is read
// from the source tables directly.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum class TLanguage { Russian, English };

// One row of the state table: the bit (ByteNumber, ByteBit), both 1..8, that a
// state occupies in an indication row's state mask, and its name.
struct TTableEventPriborElement {
    uint8_t ByteNumber;
    uint8_t ByteBit;
    QString NameEvent;
};

// A named code of a value list (partition types, button functions, system
// indicator types): list position -> stored code.
struct TCodedItem {
    uint8_t Code;
    QString Name;
};

struct TTextTables {
    QStringList Messages;                  // 35 entries, message n at index n-1
    QStringList Captions;                  // 99 entries, caption n at index n-1 (some empty)
    QStringList DeviceTypeNames;           // 57 entries, index = device type code
    std::vector<TTableEventPriborElement> States;  // 58 rows, table order
    std::vector<TCodedItem> PartitionTypes;        // 16, list order
    std::vector<TCodedItem> ButtonFunctions;       // 8, list order
    std::vector<TCodedItem> SystemIndicatorTypes;  // 8, list order
    QStringList ReaderIndicationTypes;     // 3
    QStringList IndicationTypes;           // 24, index = indication type
    QStringList Colours;                   // 5, index = colour index
    QStringList SoundPriorities;           // 16, index p = priority p+1
    QStringList SoundTypes;                // 31, index = sound type
    QStringList PreviewDurations;          // 4
};

// The fixed source tables of one language.
const TTextTables &SourceTables(TLanguage language);

// The working set: filled once per run by SelectWorkingLanguage (a later call
// does nothing); empty before that.
void SelectWorkingLanguage(TLanguage language);
bool WorkingTablesFilled();
TLanguage WorkingLanguage();
const TTextTables &WorkingTables();

// Message n (1-based) of the working set; empty text when out of range.
QString Message(int n);
// Caption n (1-based) of the working set; empty text when out of range.
QString Caption(int n);
// Device type name for a type code; "???" for codes of 57 or more.
QString DeviceTypeName(int code);

// Message n of the source table of a language, for use before the working set
// exists (message 1, the COM menu placeholder).
QString SourceMessage(TLanguage language, int n);

// Language names in the language menu and the restart message shown after a
// switch; the same in both languages of the run.
QString LanguageName(TLanguage language);   // "Русский" / "English"
QString RestartMessage(TLanguage chosen);

// What went wrong when the selected port could not be opened. The texts are
// numbered after the message table (36..39) and hold "%1" for the port.
enum class TPortError { NoPermission = 0, Busy = 1, Missing = 2, Other = 3 };
QString PortErrorMessage(TLanguage language, TPortError kind);
// The same in the working language of the run.
QString PortErrorMessage(TPortError kind);

// The program's own words for the operating system's reason behind a port or
// file problem, so that a message stays in the language of the run. Each
// takes an errno value (or one of the file codes below) and returns an empty
// text when the program has no words of its own for it; the caller then
// uses the system's text.
QString PortReasonText(TLanguage language, int osError);
QString FileReasonText(TLanguage language, int osError);

// File problems that have no errno of their own.
constexpr int FileNotRegular = 0x10000;  // FIFO, device node, socket, directory
constexpr int FileTooLarge = 0x10001;    // far larger than the format

// What n4100ctl's search prints when the bus answered nothing at all.
QString NoDevicesFoundText(TLanguage language);

// ---- The window's status line and its notices ----
//
// What the main window says in its status line about the port in use, the
// running operation and the outcome of the last one, and the short notices of
// actions that would otherwise pass silently. Numbered after the port texts;
// "%1".."%3" are filled in by the window.
enum class TStatusText {
    Port = 0,            // "COM%1 — %2": the port and its device path
    PortNoDevice,        // the port has no device on this computer
    PortEthernet,        // the bus through Ethernet converters (%1 = COM number)
    Reading,             // "%1 of %2 bytes" read so far
    ReadingCodes,        // credential codes read so far
    Writing,             // bytes written so far
    WritingCodes,        // credential codes written so far
    ReadDone,            // %1 = address, %2 = model
    ReadFailed,          // %1 and %2: progress when the device stopped answering
    Written,             // %1 bytes, %2 runs, %3 codes (each from a count text below)
    NothingToWrite,      // the device already holds the configuration
    WriteFailed,         // as ReadFailed
    WriteCancelled,      // the COM-port question was answered with Cancel
    WriteWithoutDevice,  // Write with a configuration that did not come from a device
    NothingLoaded,       // Save or Write before any configuration exists
    StateRefused,        // the add-state rule for 6.5/6.6 refused the state
    NoAudioOutput,       // Play pressed on a machine without audio output
    CloseWhileBusy,      // message box: the window cannot close during a read or write
    SearchCancelled,     // the search dialog was left without a device
    Opened,              // %1 = file
    Saved,               // %1 = file
    Created,             // %1 = model
    ByteCountOne,        // "%1 byte"
    ByteCountMany,       // "%1 bytes"
    RunCountOne,
    RunCountMany,
    CodeCountOne,
    CodeCountMany,
    Searching,           // a device search is running
    ReadingCredential,   // a credential code is awaited
    PortService,         // the bus through the line-driver service (%2 = its host:port)
};
QString StatusText(TLanguage language, TStatusText text);
// The same in the working language of the run.
QString StatusText(TStatusText text);

// Headings and labels of the HTML configuration report and its menu entry,
// numbered after the port error texts.
enum class TReportText {
    ConfigurationReport = 0, SiteReport, Model, File, Date, Partitions, DeviceParameters,
    Credentials, IndicationInUse, Row, SoundPatterns, Line, Address, Firmware, ConfigVersion,
    Result, Started, Parameter, Value, NotRead, UsedBy, SystemIndicator, SaveReport, HtmlFilter,
    Program,
};
QString ReportText(TLanguage language, TReportText text);
// The same in the working language of the run.
QString ReportText(TReportText text);

// Registry warnings. A registry file that is refused (not a regular file, or
// larger than 64 MB), naming its path; a timing value out of range, naming the
// value, what was found and the default used.
enum class TRegistryProblem;
QString RegistryStoreWarning(TLanguage language, TRegistryProblem problem, const QString &path);
QString RegistryStoreWarning(TRegistryProblem problem, const QString &path);
QString RegistryValueWarning(TLanguage language, const QString &name, int32_t value, int32_t def);
QString RegistryValueWarning(const QString &name, int32_t value, int32_t def);

// Texts of the whole-site commands of n4100ctl (scan, backup). BackupSummary
// holds "%1".."%4" for the devices backed up, found, skipped and failed.
enum class TSiteText { BackupSummary = 0 };
QString SiteText(TSiteText which);
