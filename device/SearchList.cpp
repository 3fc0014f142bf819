/*
 * Builds the search's polling order and turns the type and configuration version answers of one
 * address into a listed record with its line wording. It also decides whether a record can be
 * chosen.
 */
#include "device/SearchList.h"

#include "config/TextTables.h"

namespace {

constexpr int FirstPolled = 127;
constexpr int LastPolled = 125;

// Firmware versions of the N4100-VD that are listed with the N4100-VKD wording.
bool SecondFormVersion(uint16_t version)
{
    // Only these three versions switch to the second wording, and only for DeviceTypeVD with a
    // configuration answer of Value kind.
    return version == 220 || version == 221 || version == 222;
}

} // namespace

QString SearchListLine(const TAdressList &record, TListLineForm form)
{
    const QString address = QString::number(record.ElementAdress);
    const QString version = VersionText(record.ElementVersion);
    if (form == TListLineForm::Second)
        return Message(26) + address + Message(27) + version;
    return Message(26) + address + QStringLiteral(" : ") + DeviceTypeName(record.ElementType)
        + Message(28) + version;
}

std::vector<uint8_t> SearchAddresses()
{
    // The list has 126 entries: 127 first, then 1 to 125 in ascending order.
    std::vector<uint8_t> order{FirstPolled};
    for (int i = 1; i <= LastPolled; ++i)
        order.push_back(static_cast<uint8_t>(i));
    return order;
}

std::optional<TFoundDevice> ExamineTypeAnswer(uint8_t i, const TBytes &typeAnswer,
                                              const TBytes &configAnswer)
{
    const auto type = ParseTypeAnswer(typeAnswer);
    if (!type)
        return std::nullopt;
    TFoundDevice found;
    found.Record.ElementAdress = i;
    found.Record.ElementType = type->Type;
    found.Record.ElementVersion = type->Version;
    const TConfigAnswer config = ParseConfigVersionAnswer(configAnswer);
    switch (config.Kind) {
    case TConfigAnswerKind::Unknown:
        // Without a usable configuration answer, the low byte of the firmware version is stored in
        // the configuration field and the standard wording is used.
        found.Record.ElementConfig = static_cast<uint8_t>(type->Version & 0xFF);
        found.Form = TListLineForm::Standard;
        return found;
    case TConfigAnswerKind::Value:
        // Only the low byte is kept, so a value of 0x01F5 stores 0xF5.
        found.Record.ElementConfig = static_cast<uint8_t>(config.Value & 0xFF);
        found.Form = type->Type == DeviceTypeVD && SecondFormVersion(type->Version)
            ? TListLineForm::Second
            : TListLineForm::Standard;
        return found;
    case TConfigAnswerKind::Refused:
        break;
    }
    return std::nullopt;
}

std::optional<TSearchChoice> SelectDevice(const TAdressList *record)
{
    if (!record || record->ElementConfig != 0xF5)
        return std::nullopt;
    const TDeviceModel model = ModelFromDeviceType(record->ElementType);
    // Besides configuration byte 0xF5, the type must map to a model other than None.
    if (model == TDeviceModel::None)
        return std::nullopt;
    return TSearchChoice{record->ElementAdress, model, record->ElementVersion};
}
