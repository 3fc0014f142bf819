/*
 * Builds the keyed field table of a configuration image and pairs two such tables.
 * DescribeConfiguration walks, in a fixed order, the model, the positions, the device settings,
 * the credential codes, the non-empty indication rows and the sound step patterns. Each becomes a
 * key, a label from the working-language tables and a text value, plus, for most fields, a setter
 * that parses that same text back. The helpers come in formatter/parser pairs
 * (CodedName/CodeOfName, PatternText/SetPattern, PriorityText/PriorityOfText, YesNo/YesNoOf), so a
 * value shown for a listed code can be given back to its setter. FieldDifferences and
 * DeviceDifferences compare two described images by key and text, so both sides must be described
 * in the same working language.
 */
#include "config/ConfigFields.h"

#include "config/CredentialCodes.h"
#include "config/TextTables.h"

#include <cctype>
#include <map>

namespace {

// The language is read on every call, so changing the working language changes every text produced
// afterwards.
bool Russian() { return WorkingLanguage() == TLanguage::Russian; }

// Labels the working tables have no caption for.
QString Word(const char *ru, const char *en) { return QString::fromUtf8(Russian() ? ru : en); }

// Name of a coded value from a list (partition types, button functions,
// system indicator types); codes the list does not hold are shown as numbers.
QString CodedName(const std::vector<TCodedItem> &list, uint8_t code) {
    // The first item with a matching code wins if a list holds a code twice.
    for (const auto &item : list)
        if (item.Code == code)
            return item.Name;
    // An unlisted code, e.g. 7, shows as "code 7". CodeOfName does not accept that text, so such a
    // value cannot be given back through the field's setter.
    return Word("код ", "code ") + QString::number(code);
}

// The stored code of a list name; only the list's own names are accepted.
std::optional<uint8_t> CodeOfName(const std::vector<TCodedItem> &list, const QString &name) {
    // The comparison is exact and case-sensitive.
    for (const auto &item : list)
        if (item.Name == name)
            return item.Code;
    return std::nullopt;
}

QString ListItem(const QStringList &list, int index) {
    // An index outside the list is shown as its number, e.g. 9 in a four-entry list gives "9".
    if (index >= 0 && index < list.size())
        return list[index];
    return QString::number(index);
}

// A decimal number in 0..maximum, digits only.
std::optional<int> Number(const QString &text, int maximum) {
    // At most five digits keeps toInt within int range (99999 at most). Signs, spaces and empty
    // text are rejected, while leading zeros are allowed: "007" gives 7.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int value = text.toInt();
    if (value > maximum)
        return std::nullopt;
    return value;
}

QString PatternText(const TConfigImage &image, int t, int r) {
    const QStringList &colours = WorkingTables().Colours;
    QStringList steps;
    // There is one colour name per step, joined by single spaces. A stored colour beyond the
    // Colours list shows as a number, which SetPattern rejects.
    for (int k = 0; k < PatternSteps; ++k)
        steps << ListItem(colours, static_cast<int>(image.ColourStep(t, r, k)));
    return steps.join(' ');
}

bool SetPattern(TConfigImage &image, int t, int r, const QString &text) {
    const QStringList &colours = WorkingTables().Colours;
    // SkipEmptyParts lets repeated spaces between names pass.
    const QStringList steps = text.split(' ', Qt::SkipEmptyParts);
    if (steps.size() != PatternSteps)
        return false;
    // All steps are parsed into this scratch array first, so an unknown name returns false with
    // the image untouched, as TFieldSetter requires.
    std::array<TColour, PatternSteps> pattern{};
    for (int k = 0; k < PatternSteps; ++k) {
        const int colour = colours.indexOf(steps[k]);
        if (colour < 0)
            return false;
        pattern[static_cast<size_t>(k)] = static_cast<TColour>(colour);
    }
    for (int k = 0; k < PatternSteps; ++k)
        image.SetColourStep(t, r, k, pattern[static_cast<size_t>(k)]);
    return true;
}

QString StatesText(const TConfigImage &image, int t, int r) {
    // An empty row has no state text at all.
    if (image.RowEmpty(t, r))
        return QString();
    QStringList names;
    for (const auto &state : WorkingTables().States) {
        // States 6.5 and 6.6 are one state with one name.
        if (state.ByteNumber == 6 && state.ByteBit == 5 && image.RowHasState(t, r, 6, 6))
            continue;
        // States are tested in the working table's order and written as "byte.bit name", joined by
        // "; ".
        if (image.RowHasState(t, r, state.ByteNumber, state.ByteBit))
            names << QString("%1.%2 %3").arg(state.ByteNumber).arg(state.ByteBit).arg(state.NameEvent);
    }
    return names.join("; ");
}

QString SoundStepsText(const TConfigImage &image, int s) {
    QString text;
    // The text has one character per step: '#' for a step that sounds, '.' for one that does not.
    for (int j = 0; j < SoundSteps; ++j)
        text += image.SoundStep(s, j) ? QChar('#') : QChar('.');
    return text;
}

bool SetSoundSteps(TConfigImage &image, int s, const QString &text) {
    // The whole text is checked before any step is written, so a bad character leaves the image
    // untouched.
    if (text.size() != SoundSteps)
        return false;
    for (QChar c : text)
        if (c != QLatin1Char('#') && c != QLatin1Char('.'))
            return false;
    for (int j = 0; j < SoundSteps; ++j)
        image.SetSoundStep(s, j, text[j] == QLatin1Char('#'));
    return true;
}

// This stored priority lies outside the priority list and has its own fixed text.
constexpr uint8_t LowestPriority = 99;

QString PriorityText(uint8_t priority) {
    const QStringList &list = WorkingTables().SoundPriorities;
    // Priority p in 1..N shows list entry p-1, e.g. 1 shows the first entry. Values such as 0 fall
    // through to a plain number, which PriorityOfText does not accept.
    if (priority >= 1 && priority <= list.size())
        return list[priority - 1];
    if (priority == LowestPriority)
        return QStringLiteral("99 - Min");
    return QString::number(priority);
}

std::optional<uint8_t> PriorityOfText(const QString &text) {
    // This is the inverse of PriorityText: list position plus one.
    const int index = WorkingTables().SoundPriorities.indexOf(text);
    if (index >= 0)
        return static_cast<uint8_t>(index + 1);
    if (text == QLatin1String("99 - Min"))
        return LowestPriority;
    return std::nullopt;
}

QString YesNo(bool on) { return on ? Word("да", "yes") : Word("нет", "no"); }

// Only the exact working-language word is accepted, so "Yes" with a capital letter fails in
// English.
std::optional<bool> YesNoOf(const QString &text) {
    if (text == YesNo(true))
        return true;
    if (text == YesNo(false))
        return false;
    return std::nullopt;
}

// A setter of a field whose value is one of a list of coded names.
TFieldSetter CodedSetter(const std::vector<TCodedItem> &list,
                         std::function<void(TConfigImage &, uint8_t)> store) {
    // The setter keeps a reference to list, so it must not outlive the table the list belongs to.
    return [&list, store](TConfigImage &image, const QString &value) {
        const auto code = CodeOfName(list, value);
        if (!code)
            return false;
        store(image, *code);
        return true;
    };
}

TFieldSetter FlagSetter(TDeviceFlag flag) {
    return [flag](TConfigImage &image, const QString &value) {
        const auto on = YesNoOf(value);
        if (!on)
            return false;
        // SetDeviceFlags stores all three flags at once, so the current values are read and only
        // the one being set is replaced. The array order must match the numeric values of
        // TDeviceFlag.
        bool flags[3] = {image.DeviceFlag(TDeviceFlag::TwoPowerInputs),
                         image.DeviceFlag(TDeviceFlag::ButtonBeep),
                         image.DeviceFlag(TDeviceFlag::CredentialSilencing)};
        flags[static_cast<int>(flag)] = *on;
        image.SetDeviceFlags(flags[0], flags[1], flags[2]);
        return true;
    };
}

// The largest partition number the partition page accepts (four digits).
constexpr int MaxPartitionNumber = 9999;

} // namespace

// Each field is appended through add. A field given no setter (model, states) cannot be set per
// device.
std::vector<TFieldLine> DescribeConfiguration(const TConfigImage &image) {
    const TTextTables &tables = WorkingTables();
    std::vector<TFieldLine> lines;
    auto add = [&lines](QString key, QString label, QString value, TFieldSetter set = {}) {
        // Captions written for a form end in a colon; the report adds its own.
        while (label.endsWith(':') || label.endsWith(' '))
            label.chop(1);
        lines.push_back({std::move(key), std::move(label), std::move(value), std::move(set)});
    };

    // The model has no setter.
    add("model", Word("Модель", "Model"), ModelName(image.Model));

    for (int i = 0; i < PositionCount; ++i) {
        const QString led = Caption(15) + ' ' + QString::number(i + 1);
        // Keys number positions from 1, e.g. "position.1.partition".
        const QString key = QString("position.%1.").arg(i + 1);
        // The partition setter accepts 0..9999. A stored number above 9999 is shown but cannot be
        // given back.
        add(key + "partition", led + ": " + Caption(16), QString::number(image.PartitionNumber(i)),
            [i](TConfigImage &target, const QString &value) {
                const auto number = Number(value, MaxPartitionNumber);
                if (number)
                    target.SetPartitionNumber(i, static_cast<uint16_t>(*number));
                return number.has_value();
            });
        add(key + "type", led + ": " + Caption(17), CodedName(tables.PartitionTypes, image.PartitionType(i)),
            CodedSetter(tables.PartitionTypes,
                        [i](TConfigImage &target, uint8_t code) { target.SetPartitionType(i, code); }));
        add(key + "button", led + ": " + Caption(18), CodedName(tables.ButtonFunctions, image.ButtonFunction(i)),
            CodedSetter(tables.ButtonFunctions,
                        [i](TConfigImage &target, uint8_t code) { target.SetButtonFunction(i, code); }));
    }

    add("device.pin", Caption(20), image.Pin(),
        [](TConfigImage &target, const QString &value) { return target.SetPin(value); });
    // Each alarm time is one image byte at its offset, so the setter accepts 0..255.
    const struct { const char *key; int caption; int offset; } times[] = {
        {"device.alarm_time.fire", 42, AlarmTimeFireOffset},
        {"device.alarm_time.panic", 43, AlarmTimePanicOffset},
        {"device.alarm_time.intrusion", 44, AlarmTimeIntrusionOffset},
        {"device.alarm_time.trouble", 45, AlarmTimeTroubleOffset},
        {"device.alarm_time.other", 46, AlarmTimeOtherOffset},
        {"device.alarm_time.discharge", 48, AlarmTimeDischargeOffset},
    };
    for (const auto &time : times)
        add(time.key, Caption(21) + ' ' + Caption(time.caption), QString::number(image.ImageByte(time.offset)),
            [offset = time.offset](TConfigImage &target, const QString &value) {
                const auto seconds = Number(value, 255);
                if (seconds)
                    target.SetImageByte(offset, static_cast<uint8_t>(*seconds));
                return seconds.has_value();
            });
    add("device.two_power_inputs", Caption(22), YesNo(image.DeviceFlag(TDeviceFlag::TwoPowerInputs)),
        FlagSetter(TDeviceFlag::TwoPowerInputs));
    add("device.button_beep", Caption(23), YesNo(image.DeviceFlag(TDeviceFlag::ButtonBeep)),
        FlagSetter(TDeviceFlag::ButtonBeep));
    add("device.credential_silencing", Caption(24), YesNo(image.DeviceFlag(TDeviceFlag::CredentialSilencing)),
        FlagSetter(TDeviceFlag::CredentialSilencing));
    add("device.show_duress", Caption(47), YesNo(image.ShowDuress()),
        [](TConfigImage &target, const QString &value) {
            const auto on = YesNoOf(value);
            if (on)
                target.SetShowDuress(*on);
            return on.has_value();
        });
    // The system indicators are numbered from 1, and the eighth uses caption 90.
    const int indicatorCaptions[SystemIndicatorCount] = {25, 26, 27, 28, 29, 30, 31, 90};
    for (int n = 1; n <= SystemIndicatorCount; ++n)
        add(QString("device.system_indicator.%1").arg(n), Caption(indicatorCaptions[n - 1]),
            CodedName(tables.SystemIndicatorTypes, image.SystemIndicatorType(n)),
            CodedSetter(tables.SystemIndicatorTypes,
                        [n](TConfigImage &target, uint8_t code) { target.SetSystemIndicatorType(n, code); }));
    // A stored 0 shows list entry 0 and any other stored value shows entry 2. The setter accepts
    // only the entries at ReaderIndicationIntrusion and ReaderIndicationAccess and stores that
    // constant.
    add("device.reader_indication", Caption(50),
        ListItem(tables.ReaderIndicationTypes, image.ReaderIndication() == 0 ? 0 : 2),
        [](TConfigImage &target, const QString &value) {
            const QStringList &names = WorkingTables().ReaderIndicationTypes;
            if (value == ListItem(names, ReaderIndicationIntrusion))
                target.SetReaderIndication(ReaderIndicationIntrusion);
            else if (value == ListItem(names, ReaderIndicationAccess))
                target.SetReaderIndication(ReaderIndicationAccess);
            else
                return false;
            return true;
        });

    for (int k = 1; k <= CodeCount; ++k)
        add(QString("credential.%1").arg(k), Caption(41) + ' ' + QString::number(k), CodeToText(image.Code(k)),
            [k](TConfigImage &target, const QString &value) {
                // Sixteen hexadecimal characters with a valid checksum, or
                // sixteen zeros for "no code".
                if (value.size() != CodeTextLength)
                    return false;
                // A character outside Latin-1 converts to 0 and so fails isxdigit.
                for (QChar c : value)
                    if (!isxdigit(c.toLatin1()))
                        return false;
                const TCodeBytes code = TextToCode(value);
                // Well-formed hex is still refused unless its checksum holds.
                if (!CodeChecksumValid(code))
                    return false;
                target.SetCode(k, code);
                return true;
            });

    for (int t = 0; t < IndicationTypeCount; ++t) {
        const QString type = ListItem(tables.IndicationTypes, t);
        for (int r = 0; r < IndicationRowCount; ++r) {
            // Empty rows get no fields, which FieldDifferences shows as "-" against the other
            // side. Type numbers in keys start at 0 and rows at 1, e.g.
            // "indication.0.row.1.colours".
            if (image.RowEmpty(t, r))
                continue;
            const QString key = QString("indication.%1.row.%2.").arg(t).arg(r + 1);
            const QString label = type + QString(", %1 %2: ").arg(Word("строка", "row")).arg(r + 1);
            add(key + "states", label + Caption(36), StatesText(image, t, r));
            add(key + "colours", label + Caption(34), PatternText(image, t, r),
                [t, r](TConfigImage &target, const QString &value) { return SetPattern(target, t, r, value); });
            add(key + "priority", label + Caption(38), PriorityText(image.Priority(t, r)),
                [t, r](TConfigImage &target, const QString &value) {
                    const auto priority = PriorityOfText(value);
                    if (priority)
                        target.SetPriority(t, r, *priority);
                    return priority.has_value();
                });
            add(key + "sound", label + Caption(35), ListItem(tables.SoundTypes, image.SoundType(t, r)),
                [t, r](TConfigImage &target, const QString &value) {
                    // The sound type is stored as its position in the SoundTypes list.
                    const int sound = WorkingTables().SoundTypes.indexOf(value);
                    if (sound >= 0)
                        target.SetSoundType(t, r, static_cast<uint8_t>(sound));
                    return sound >= 0;
                });
        }
    }

    // Sound type 0 gets no step-pattern field; keys run from "sound.1".
    for (int s = 1; s < SoundTypeCount; ++s)
        add(QString("sound.%1").arg(s), Caption(39) + ": " + ListItem(tables.SoundTypes, s),
            SoundStepsText(image, s),
            [s](TConfigImage &target, const QString &value) { return SetSoundSteps(target, s, value); });
    return lines;
}

QStringList FieldDifferences(const TConfigImage &from, const TConfigImage &to) {
    // The map points into b, which lives until the function returns. Each key matched from a is
    // erased, so the keys left over are those only in the target image.
    std::map<QString, const TFieldLine *> right;
    const auto a = DescribeConfiguration(from);
    const auto b = DescribeConfiguration(to);
    for (const auto &line : b)
        right[line.Key] = &line;
    QStringList differences;
    const QString none = QStringLiteral("-");
    for (const auto &line : a) {
        auto it = right.find(line.Key);
        // A field missing from the target image shows "-" as its new value.
        const QString other = it == right.end() ? none : it->second->Value;
        if (it != right.end())
            right.erase(it);
        // Values are compared as text, e.g. "Label: 3 -> 5".
        if (other != line.Value)
            differences << line.Label + ": " + line.Value + " -> " + other;
    }
    // Walking b rather than the map keeps these leftover lines in field order.
    for (const auto &line : b)
        if (right.count(line.Key))
            differences << line.Label + ": " + none + " -> " + line.Value;
    return differences;
}

QStringList DeviceDifferences(const TConfigImage &image) {
    // Only Image and Codes are replaced, so fields held outside them, such as the model, never
    // differ. The direction is from the device to the image.
    TConfigImage device = image;
    device.Image = image.DeviceImage;
    device.Codes = image.DeviceCodes;
    return FieldDifferences(device, image);
}
