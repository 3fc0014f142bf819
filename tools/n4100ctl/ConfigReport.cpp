/*
 * Turns a configuration image into a flat list of report lines, each made of a key, a label and a
 * value. The keys are fixed English paths such as "position.1.type"; the labels come from the
 * working language's captions; the values go through lookup lists and fall back to plain numbers.
 * Small helpers render coded bytes, colour patterns, states, priorities and sound steps as text.
 * DescribeConfiguration adds the model, the positions, the device settings, the credentials, the
 * non-empty indication rows and the sounds, in that order.
 */
#include "tools/n4100ctl/ConfigReport.h"

#include "config/CredentialCodes.h"
#include "config/TextTables.h"

namespace {

bool Russian() { return WorkingLanguage() == TLanguage::Russian; }

// Labels the working tables have no caption for.
QString Word(const char *ru, const char *en) { return QString::fromUtf8(Russian() ? ru : en); }

// Name of a coded value from a list (partition types, button functions,
// system indicator types); codes the list does not hold are shown as numbers.
QString CodedName(const std::vector<TCodedItem> &list, uint8_t code) {
    for (const auto &item : list)
        if (item.Code == code)
            return item.Name;
    return Word("код ", "code ") + QString::number(code);
}

QString ListItem(const QStringList &list, int index) {
    // An index outside the list shows as its number, so index 9 in a four-item list gives "9".
    if (index >= 0 && index < list.size())
        return list[index];
    return QString::number(index);
}

QString PatternText(const TConfigImage &image, int t, int r) {
    const QStringList &colours = WorkingTables().Colours;
    QStringList steps;
    // The colour names of all PatternSteps steps, separated by single spaces.
    for (int k = 0; k < PatternSteps; ++k)
        steps << ListItem(colours, static_cast<int>(image.ColourStep(t, r, k)));
    return steps.join(' ');
}

QString StatesText(const TConfigImage &image, int t, int r) {
    // An empty row gives an empty string. Otherwise each set state appears as "byte.bit name", and
    // the entries are joined with "; ".
    if (image.RowEmpty(t, r))
        return QString();
    QStringList names;
    for (const auto &state : WorkingTables().States) {
        // States 6.5 and 6.6 are one state with one name.
        if (state.ByteNumber == 6 && state.ByteBit == 5 && image.RowHasState(t, r, 6, 6))
            continue;
        if (image.RowHasState(t, r, state.ByteNumber, state.ByteBit))
            names << QString("%1.%2 %3").arg(state.ByteNumber).arg(state.ByteBit).arg(state.NameEvent);
    }
    return names.join("; ");
}

QString SoundStepsText(const TConfigImage &image, int s) {
    QString text;
    // One character per step: '#' when the step is on and '.' when it is off, for example
    // "##..#...".
    for (int j = 0; j < SoundSteps; ++j)
        text += image.SoundStep(s, j) ? QChar('#') : QChar('.');
    return text;
}

QString PriorityText(uint8_t priority) {
    const QStringList &list = WorkingTables().SoundPriorities;
    // Priorities start at 1 and map to the list from its first entry. 99 has its own text, and any
    // other value, 0 included, shows as its number.
    if (priority >= 1 && priority <= list.size())
        return list[priority - 1];
    if (priority == 99)
        return QStringLiteral("99 - Min");
    return QString::number(priority);
}

QString YesNo(bool on) { return on ? Word("да", "yes") : Word("нет", "no"); }

} // namespace

std::vector<TFieldLine> DescribeConfiguration(const TConfigImage &image) {
    const TTextTables &tables = WorkingTables();
    std::vector<TFieldLine> lines;
    // Trailing colons and spaces are stripped from the label one at a time, so "PIN: " becomes
    // "PIN".
    auto add = [&lines](QString key, QString label, QString value) {
        // Captions written for a form end in a colon; the report adds its own.
        while (label.endsWith(':') || label.endsWith(' '))
            label.chop(1);
        lines.push_back({std::move(key), std::move(label), std::move(value)});
    };

    add("model", Word("Модель", "Model"), ModelName(image.Model));

    for (int i = 0; i < PositionCount; ++i) {
        const QString led = Caption(15) + ' ' + QString::number(i + 1);
        const QString key = QString("position.%1.").arg(i + 1);
        add(key + "partition", led + ": " + Caption(16), QString::number(image.PartitionNumber(i)));
        add(key + "type", led + ": " + Caption(17), CodedName(tables.PartitionTypes, image.PartitionType(i)));
        add(key + "button", led + ": " + Caption(18), CodedName(tables.ButtonFunctions, image.ButtonFunction(i)));
    }

    add("device.pin", Caption(20), image.Pin());
    // The caption numbers here are paired with the image getters row by row, and each label is
    // built as the alarm-time caption followed by the row's own caption.
    const struct { const char *key; int caption; uint8_t value; } times[] = {
        {"device.alarm_time.fire", 42, image.AlarmTimeFire()},
        {"device.alarm_time.panic", 43, image.AlarmTimePanic()},
        {"device.alarm_time.intrusion", 44, image.AlarmTimeIntrusion()},
        {"device.alarm_time.trouble", 45, image.AlarmTimeTrouble()},
        {"device.alarm_time.other", 46, image.AlarmTimeOther()},
        {"device.alarm_time.discharge", 48, image.AlarmTimeDischarge()},
    };
    for (const auto &time : times)
        add(time.key, Caption(21) + ' ' + Caption(time.caption), QString::number(time.value));
    add("device.two_power_inputs", Caption(22), YesNo(image.DeviceFlag(TDeviceFlag::TwoPowerInputs)));
    add("device.button_beep", Caption(23), YesNo(image.DeviceFlag(TDeviceFlag::ButtonBeep)));
    add("device.credential_silencing", Caption(24), YesNo(image.DeviceFlag(TDeviceFlag::CredentialSilencing)));
    add("device.show_duress", Caption(47), YesNo(image.ShowDuress()));
    // The caption numbers for system indicators 1 to SystemIndicatorCount, indexed by n - 1.
    const int indicatorCaptions[SystemIndicatorCount] = {25, 26, 27, 28, 29, 30, 31, 90};
    for (int n = 1; n <= SystemIndicatorCount; ++n)
        add(QString("device.system_indicator.%1").arg(n), Caption(indicatorCaptions[n - 1]),
            CodedName(tables.SystemIndicatorTypes, image.SystemIndicatorType(n)));
    // Only two entries of the list are ever shown: zero maps to entry 0 and every nonzero value to
    // entry 2.
    add("device.reader_indication", Caption(50),
        ListItem(tables.ReaderIndicationTypes, image.ReaderIndication() == 0 ? 0 : 2));

    for (int k = 1; k <= CodeCount; ++k)
        add(QString("credential.%1").arg(k), Caption(41) + ' ' + QString::number(k), CodeToText(image.Code(k)));

    // Empty rows are left out of the report. In the keys the type index is 0-based and the row is
    // 1-based, for example "indication.0.row.1.states".
    for (int t = 0; t < IndicationTypeCount; ++t) {
        const QString type = ListItem(tables.IndicationTypes, t);
        for (int r = 0; r < IndicationRowCount; ++r) {
            if (image.RowEmpty(t, r))
                continue;
            const QString key = QString("indication.%1.row.%2.").arg(t).arg(r + 1);
            const QString label = type + QString(", %1 %2: ").arg(Word("строка", "row")).arg(r + 1);
            add(key + "states", label + Caption(36), StatesText(image, t, r));
            add(key + "colours", label + Caption(34), PatternText(image, t, r));
            add(key + "priority", label + Caption(38), PriorityText(image.Priority(t, r)));
            add(key + "sound", label + Caption(35), ListItem(tables.SoundTypes, image.SoundType(t, r)));
        }
    }

    // The loop starts at 1, so sound type 0 gets no line of steps.
    for (int s = 1; s < SoundTypeCount; ++s)
        add(QString("sound.%1").arg(s), Caption(39) + ": " + ListItem(tables.SoundTypes, s),
            SoundStepsText(image, s));
    return lines;
}
