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

// Texts of the whole-site commands of n4100ctl (scan, backup), appended after
// the port problems. LineNotOpened holds "%1" for the line; BackupSummary
// "%1".."%4" for the devices backed up, found, skipped and failed.
enum class TSiteText { NoDevicesFound = 0, LineNotOpened = 1, BackupSummary = 2 };
QString SiteText(TSiteText which);
