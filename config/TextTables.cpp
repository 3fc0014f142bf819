// The system's texts in Russian and English, as constant data.
//
// Every table is written once, one entry per line in numbering order, with the
// Russian and the English text of an entry side by side, so that both
// languages always have the same number of entries. The source tables of a
// language are made from these arrays the first time they are asked for.

#include "config/TextTables.h"

#include "platform/RegistryStore.h"

#include <cerrno>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace {

// Russian and English forms of one text as narrow literals. Pick chooses one by language and reads
// it with QString::fromUtf8.
struct TTextPair {
    const char *Russian;
    const char *English;
};

// Code is the value stored in the configuration, which can differ from the entry's place in its
// list. The 14th partition type has code 17, and the first system indicator type has code 22.
struct TCodedTextPair {
    uint8_t Code;
    const char *Russian;
    const char *English;
};

// ByteNumber and ByteBit, each 1..8, name one bit of a row's state mask: the same pair RowHasState
// and SetRowState take.
struct TStateTextPair {
    uint8_t ByteNumber;
    uint8_t ByteBit;
    const char *Russian;
    const char *English;
};

// Message table; a message is shown in a message box, some are pieces that
// are joined with numbers.
constexpr std::array<TTextPair, 35> MessageTexts{{
    /*  1 */ {"COM1 (не найден)", "COM1 (not found)"},
    /*  2 */ {"Выйти без сохранения?", "Are you sure you want to exit without saving?"},
    /*  3 */ {"Информация", "Information"},
    /*  4 */ {"N4100-VD\\VKD 2.45:  Адрес", "N4100-VD\\VKD 2.45 :  Address"},
    /*  5 */ {"Ошибка чтения конфигурации из прибора!", "An error occurred while reading the configuration from the device!"},
    /*  6 */ {"N4100-VD\\VKD 2.45", "N4100-VD\\VKD 2.45"},
    /*  7 */ {"Загрузить базовые настройки?", "Would you like to load the base settings?"},
    /*  8 */ {"Загрузить конфигурацию из файла?", "Would you like to load the configuration from the file?"},
    /*  9 */ {"Создать конфигурацию с настройками из файла?", "Would you like to create a configuration with settings from the file?"},
    /* 10 */ {"Ошибка чтения конфигурации из файла!", "An error occurred while reading the configuration from the file!"},
    /* 11 */ {"Операция не будет выполнена, так как в коде идентификатора №", "The operation will NOT be done: a checksum error has detected in the code of the credential №"},
    /* 12 */ {"ошибка контрольной суммы!", "!"},
    /* 13 */ {"Операция не будет выполнена, так как код идентификатора №", "The operation will NOT be done: the code of the credential №"},
    /* 14 */ {"идентичен коду идентификатора №", " is the same as the code of the credential №"},
    /* 15 */ {"Операция не будет выполнена, так как код идентификатора №", "The operation will NOT be done: the code of the credential №"},
    /* 16 */ {"не 16-ти значный!", " must consist of 16 characters!"},
    /* 17 */ {"Операция не будет выполнена, так как в коде идентификатора №", "The operation will NOT be done: the  code of the credential №"},
    /* 18 */ {"присутствуют некорректные символы!", " contains incorrect characters!"},
    /* 19 */ {"Записать конфигурацию в файл?", "Would you like to write the configuration to a file?"},
    /* 20 */ {"Файл уже существует. Перезаписать?", "The file has already existed. Would you like to replace the existing file?"},
    /* 21 */ {"Ошибка записи конфигурации в файл!", "An error occurred while writing the configuration to the file!"},
    /* 22 */ {"Записать конфигурацию в прибор?", "Would you like to write the configuration to the device?"},
    /* 23 */ {"Ошибка записи конфигурации в прибор!", "An error occurred while writing the configuration to the device!"},
    /* 24 */ {"Выйти без сохранения?", "Would you like to exit without saving?"},
    /* 25 */ {"Программа предназначена для конфигурирования приборов N4100-VKD и N4100-VD версии 2.45+", "The program is designed to configure N4100-VKD and N4100-VD devices of version 2.45+"},
    /* 26 */ {"Адрес ", "Address "},
    /* 27 */ {" : N4100-VKD версии ", " : N4100-VKD of version "},
    /* 28 */ {" версии ", " of version "},
    /* 29 */ {"Поиск приборов", "Search Devices"},
    /* 30 */ {"Прибор, из которого читалась конфигурация, находится не на выбранном в данный момент com-порту. Продолжить?", "The device which configuration has been read is now not connected to the current COM port. Would you like to continue?"},
    /* 31 */ {"Прибор не отвечает. Либо тип и версия прибора по каким-то причинам не совпадает с поддерживаемыми!", "The device is not responding or its type/version is not supported!"},
    /* 32 */ {"В файле храниться конфигурация прибора неподдерживаемая данной программой!", "The file contains a device configuration which is not supported by the program!"},
    /* 33 */ {"В файле храниться конфигурация прибора другого типа!", "The file contains the configuration of a device of another type!"},
    /* 34 */ {"Перед считыванием кода ключа из прибора будут вычитаны все события, которые будут потеряны. Продолжить?", "Before reading the code all events will be read from the device and lost. Would you like to continue?"},
    /* 35 */ {"Прибор не отвечает!", "The device is not responding..."},
}};

// Caption table: captions, hints and labels of all windows; the entries
// without a control are empty.
constexpr std::array<TTextPair, 99> CaptionTexts{{
    /*  1 */ {"N4100-VD\\VKD 2.45", "N4100-VD\\VKD 2.45"},
    /*  2 */ {"Файл", "File"},
    /*  3 */ {"Считать из прибора", "Read from the Device"},
    /*  4 */ {"Создать", "New Configuration"},
    /*  5 */ {"Открыть из файла", "Open from a File"},
    /*  6 */ {"Сохранить в файл", "Save to a File"},
    /*  7 */ {"Записать в прибор", "Write to the Device"},
    /*  8 */ {"Добавить com-порт", "Add com"},
    /*  9 */ {"Закрыть программу", "Exit the Program"},
    /* 10 */ {"Com-порт", "COM Port"},
    /* 11 */ {"Информация", "Information"},
    /* 12 */ {"N4100-VD / VKD", "N4100-VD/VKD"},
    /* 13 */ {"Полное конфигурирование", "Full Configuration"},
    /* 14 */ {"Параметры разделов", "Partition Settings"},
    /* 15 */ {"Инд.", "LED"},
    /* 16 */ {"Раздел", "Partition"},
    /* 17 */ {"Инд.", "Type"},
    /* 18 */ {"Кноп.", "Bttn"},
    /* 19 */ {"Параметры прибора", "Device Settings"},
    /* 20 */ {"Пин-код", "Access Code"},
    /* 21 */ {"Время звучания сигнализации:", "Alarm Sounding Time (s):"},
    /* 22 */ {"Контроль двух вводов питания", "Two Power Inputs Monitoring"},
    /* 23 */ {"Короткий звуковой сигнал при нажатии кнопки", "Button Beep"},
    /* 24 */ {"Выключение звука идентификатором", "Silencing by a Credential"},
    /* 25 */ {"Индикатор 1 (Пожар 2)", "LED FIRE 2"},
    /* 26 */ {"Индикатор 2 (Пожар)", "LED FIRE"},
    /* 27 */ {"Индикатор 3 (Внимание)", "LED PREALARM"},
    /* 28 */ {"Индикатор 4 (Тревога)", "LED INTRUSION"},
    /* 29 */ {"Индикатор 5 (Нападение)", "LED PANIC ALARM"},
    /* 30 */ {"Индикатор 6 (Невзятие)", "LED ARMING FAULT"},
    /* 31 */ {"Индикатор 7 (Неисправность)", "LED DISABLED"},
    /* 32 */ {"Настройка индикации", "Indication Settings"},
    /* 33 */ {"Проверка", "Preview"},
    /* 34 */ {"Цвет:", "Color:"},
    /* 35 */ {"Звук:", "Sound:"},
    /* 36 */ {"Состояние(-я):", "Status(es):"},
    /* 37 */ {"Тип:", "Type:"},
    /* 38 */ {"Приоритет:", "Priority:"},
    /* 39 */ {"Настройка звука", "Sound Settings"},
    /* 40 */ {"Проверка", "Play"},
    /* 41 */ {"Идентификаторы", "Credentials"},
    /* 42 */ {"Пожар, Внимание", "Fire, Prealarm"},
    /* 43 */ {"Тихая тревога, Принуждение", "Panic alarm, Duress"},
    /* 44 */ {"Тревога", "Intrusion"},
    /* 45 */ {"Неисправность", "Trouble"},
    /* 46 */ {"Общее...", "Other..."},
    /* 47 */ {"Отображать состояние \"Принуждение\"", "Display the status \"Duress\""},
    /* 48 */ {"Пуск, Задержка\\Останов", "Discharge, Pre-discharge delay\\hold"},
    /* 49 */ {"1..255 - постоянно", "1..255 - always"},
    /* 50 */ {"Тип индикации считывателя:", "Type of display of the reader:"},
    /* 51 */ {"", ""},
    /* 52 */ {"", ""},
    /* 53 */ {"", ""},
    /* 54 */ {"", ""},
    /* 55 */ {"", ""},
    /* 56 */ {"", ""},
    /* 57 */ {"", ""},
    /* 58 */ {"", ""},
    /* 59 */ {"", ""},
    /* 60 */ {"Ок", "OK"},
    /* 61 */ {"Отмена", "Cancel"},
    /* 62 */ {"", ""},
    /* 63 */ {"", ""},
    /* 64 */ {"", ""},
    /* 65 */ {"Адрес прибора:", "Device address:"},
    /* 66 */ {"Вычитывание событий...", "Reading events..."},
    /* 67 */ {"Считать", "Read"},
    /* 68 */ {"Отменить", "Cancel"},
    /* 69 */ {"", ""},
    /* 70 */ {"Search Devices", "Searching the Devices"},
    /* 71 */ {"Старт \\ останов поиска", "Search / Cancel searching"},
    /* 72 */ {"Выбрать", "Select"},
    /* 73 */ {"Отмена", "Cancel"},
    /* 74 */ {"", ""},
    /* 75 */ {"Проверка", "Preview"},
    /* 76 */ {"Закрыть", "Close"},
    /* 77 */ {"", ""},
    /* 78 */ {"", ""},
    /* 79 */ {"", ""},
    /* 80 */ {"Создание", "New"},
    /* 81 */ {"Создать базовую конфигурацию прибора:", "Select the device and create a new configuration:"},
    /* 82 */ {"N4100-VKD", "N4100-VKD"},
    /* 83 */ {"N4100-VD", "N4100-VD"},
    /* 84 */ {"Создать", "Create"},
    /* 85 */ {"Отмена", "Cancel"},
    /* 86 */ {"", ""},
    /* 87 */ {"", ""},
    /* 88 */ {"", ""},
    /* 89 */ {"", ""},
    /* 90 */ {"Индикатор 8 (Отключение)", "LED TROUBLE"},
    /* 91 */ {"", ""},
    /* 92 */ {"", ""},
    /* 93 */ {"", ""},
    /* 94 */ {"", ""},
    /* 95 */ {"", ""},
    /* 96 */ {"", ""},
    /* 97 */ {"", ""},
    /* 98 */ {"", ""},
    /* 99 */ {"", ""},
}};

// Device type names shown in the device search list, by device type code.
// Only the two configurable models carry their real names.
constexpr std::array<TTextPair, 57> DeviceTypeTexts{{
    /*  0 */ {"Прибор типа 0", "Device type 0"},
    /*  1 */ {"Прибор типа 1", "Device type 1"},
    /*  2 */ {"Прибор типа 2", "Device type 2"},
    /*  3 */ {"Прибор типа 3", "Device type 3"},
    /*  4 */ {"Прибор типа 4", "Device type 4"},
    /*  5 */ {"???", "???"},
    /*  6 */ {"???", "???"},
    /*  7 */ {"Прибор типа 7", "Device type 7"},
    /*  8 */ {"Прибор типа 8", "Device type 8"},
    /*  9 */ {"Прибор типа 9", "Device type 9"},
    /* 10 */ {"N4100-VD", "N4100-VD"},
    /* 11 */ {"Прибор типа 11", "Device type 11"},
    /* 12 */ {"???", "???"},
    /* 13 */ {"Прибор типа 13", "Device type 13"},
    /* 14 */ {"Прибор типа 14", "Device type 14"},
    /* 15 */ {"Прибор типа 15", "Device type 15"},
    /* 16 */ {"Прибор типа 16", "Device type 16"},
    /* 17 */ {"???", "???"},
    /* 18 */ {"Прибор типа 18", "Device type 18"},
    /* 19 */ {"Прибор типа 19", "Device type 19"},
    /* 20 */ {"Прибор типа 20", "Device type 20"},
    /* 21 */ {"???", "???"},
    /* 22 */ {"Прибор типа 22", "Device type 22"},
    /* 23 */ {"Прибор типа 23", "Device type 23"},
    /* 24 */ {"Прибор типа 24", "Device type 24"},
    /* 25 */ {"Прибор типа 25", "Device type 25"},
    /* 26 */ {"Прибор типа 26", "Device type 26"},
    /* 27 */ {"Прибор типа 27", "Device type 27"},
    /* 28 */ {"Прибор типа 28", "Device type 28"},
    /* 29 */ {"Прибор типа 29", "Device type 29"},
    /* 30 */ {"Прибор типа 30", "Device type 30"},
    /* 31 */ {"Прибор типа 31", "Device type 31"},
    /* 32 */ {"Прибор типа 32", "Device type 32"},
    /* 33 */ {"Прибор типа 33", "Device type 33"},
    /* 34 */ {"Прибор типа 34", "Device type 34"},
    /* 35 */ {"Прибор типа 35", "Device type 35"},
    /* 36 */ {"Прибор типа 36", "Device type 36"},
    /* 37 */ {"Прибор типа 37", "Device type 37"},
    /* 38 */ {"Прибор типа 38", "Device type 38"},
    /* 39 */ {"Прибор типа 39", "Device type 39"},
    /* 40 */ {"Прибор типа 40", "Device type 40"},
    /* 41 */ {"Прибор типа 41", "Device type 41"},
    /* 42 */ {"Прибор типа 42", "Device type 42"},
    /* 43 */ {"Прибор типа 43", "Device type 43"},
    /* 44 */ {"N4100-VKD", "N4100-VKD"},
    /* 45 */ {"Прибор типа 45", "Device type 45"},
    /* 46 */ {"Прибор типа 46", "Device type 46"},
    /* 47 */ {"Прибор типа 47", "Device type 47"},
    /* 48 */ {"Прибор типа 48", "Device type 48"},
    /* 49 */ {"Прибор типа 49", "Device type 49"},
    /* 50 */ {"Прибор типа 50", "Device type 50"},
    /* 51 */ {"Прибор типа 51", "Device type 51"},
    /* 52 */ {"Прибор типа 52", "Device type 52"},
    /* 53 */ {"Прибор типа 53", "Device type 53"},
    /* 54 */ {"Прибор типа 54", "Device type 54"},
    /* 55 */ {"Прибор типа 55", "Device type 55"},
    /* 56 */ {"Прибор типа 56", "Device type 56"},
}};

// State table: ByteNumber.ByteBit of the state mask bit, then the name.
// 6.5 and 6.6 share one name; there is no state 8.3.
constexpr std::array<TStateTextPair, 58> StateTexts{{
    {1, 1, "Останов задержки пуска", "Pre-discharge hold"},
    {1, 2, "Задержка пуска", "Pre-discharge delay"},
    {1, 3, "Пожар", "Fire alarm"},
    {1, 4, "Внимание! Опасность пожара", "Fire pre-alarm"},
    {1, 5, "Вход отключен, Выход отключен", "Input disabled, output disabled"},
    {1, 6, "Отмена пуска", "Abort"},
    {1, 7, "Пуск", "Discharge"},
    {1, 8, "Блокировка реле", "Output inhibited"},
    {2, 1, "Тихая тревога, Предъявлен код принуждения", "Panic alarm, Duress"},
    {2, 2, "Тревога проникновения", "Intrusion alarm"},
    {2, 3, "Тревога входной зоны", "Entrance alarm"},
    {2, 4, "Неудачное взятие", "Arming failed"},
    {2, 5, "Взлом корпуса", "Tamper alarm"},
    {2, 6, "Нарушение технологического входа", "Auxiliary input alarm"},
    {2, 7, "Тревога затопления", "Leak alarm"},
    {2, 8, "Авария сети 220 В", "AC power failed"},
    {3, 1, "Помеха, Неисправность оборудования \\ термометра, Ошибка параметров, Требуется обслуживание", "Disturbance, Hardware fault, Parameter error, Service required"},
    {3, 2, "Неудачный пуск", "Discharge failed"},
    {3, 3, "Восстановление датчика затопления", "Leak alarm restored"},
    {3, 4, "Обрыв выхода, Короткое замыкание выхода, Ошибка исполнительного устройства", "Output open\\short circuit failure, Device failure"},
    {3, 5, "Задержка взятия", "Arming delay"},
    {3, 6, "Откл.выходн.напряжения, Перегр.источн.питания, Неиспр. ЗУ, Неиспр. источника питания", "Output power OFF, Power supply overload, Charger failure, Power supply failure"},
    {3, 7, "Неисправность батареи, Ошибка теста АКБ, Батарея разряжена, Разряд резервной батареи", "Battery failure, Battery test error, Battery discharge, Backup battery discharge"},
    {3, 8, "Потеря связи с устройством\\входом\\выходом \\ по ДПЛС 1\\ДПЛС 2, Некор.\\неуст. ответ АУ, Неиспр.канала связи, Подмена устройства", "Device\\Input\\Output\\PL1\\PL2 communication lost, Incorrect response/fluctuation, Communication fault, Device substituted"},
    {4, 1, "Выключение насоса, Исполнительное устройство в исходном состоянии", "Pump off, Device initial state"},
    {4, 2, "Снятие входа с охраны, Восстановление снятого входа", "Input disarmed, Disarmed input restored"},
    {4, 3, "Нарушение снятого входа", "Disarmed zone alarm"},
    {4, 4, "Короткое замыкание входа", "Input short circuit"},
    {4, 5, "Включение насоса, Исполнительное устройство в рабочем состоянии", "Pump on, Device active state"},
    {4, 6, "Восстановление технологического входа", "Auxiliary input restored"},
    {4, 7, "Взятие входа на охрану", "Input armed"},
    {4, 8, "Обрыв входа", "Input open circuit"},
    {5, 1, "Повышение температуры", "High temperature"},
    {5, 2, "Температура в норме", "Normal temperature"},
    {5, 3, "Пожар 2", "Fire alarm 2"},
    {5, 4, "Понижение температуры", "Low temperature"},
    {5, 5, "Доступ закрыт", "Access prohibited"},
    {5, 6, "Доступ восстановлен", "Controlled access"},
    {5, 7, "Понижение уровня", "Low level"},
    {5, 8, "Уровень в норме", "Normal level"},
    {6, 1, "Повышение уровня", "High level"},
    {6, 2, "Аварийное повышение уровня", "Too high level"},
    {6, 3, "Аварийное понижение уровня", "Too low level"},
    {6, 4, "Отказ исполнительного устройства", "Device malfunction"},
    {6, 5, "Ожидание реакции на нажатие кнопки (ответа сетевого контроллера)", "Waiting for a response from the controller..."},
    {6, 6, "Ожидание реакции на нажатие кнопки (ответа сетевого контроллера)", "Waiting for a response from the controller..."},
    {6, 7, "Доступ открыт", "Free access"},
    {7, 1, "Дверь заблокирована", "Door held open"},
    {7, 2, "Дверь открыта", "Door open"},
    {7, 3, "Дверь взломана", "Door forced open"},
    {7, 4, "Дверь закрыта", "Door closed"},
    {7, 5, "Автоматика реле включена", "Relay auto mode enabled"},
    {7, 6, "Автоматика реле выключена", "Relay auto mode disabled"},
    {7, 7, "Нарушение 2 технологического входа", "Auxiliary input alarm 2"},
    {7, 8, "Активация УДП", "RCU activated"},
    {8, 1, "Короткое замыкание ДПЛС, Повышение напряжения ДПЛС", "PL short circuit, PL voltage rise"},
    {8, 2, "Восстановление корпуса\\выхода\\внутр.зоны\\оборудования\\ДПЛС\\канала связи\\питания... \\ связи с входом\\выходом \\ Помеха устранена", "Restored  tamper\\output\\equipment\\polling loop\\communication\\power…\\connection\\Obstruction removed"},
    {8, 4, "Восстановление УДП", "RCU restored"},
}};

// Partition types: stored code, name; in list order.
constexpr std::array<TCodedTextPair, 16> PartitionTypeTexts{{
    { 0, "0 Охранный", "0 Intrusion"},
    { 1, "1 Охранный 2", "1 Intrusion 2"},
    { 2, "2 Пожарный", "2 Fire"},
    { 3, "3 Технологический", "3 Auxiliary"},
    { 4, "4 Технологический 2", "4 Auxiliary 2"},
    { 5, "5 Охранный 3", "5 Intrusion 3"},
    { 6, "6 Неисправность", "6 Trouble"},
    { 7, "7 Контроль протечки", "7 Leak sensor monitoring"},
    { 8, "8 Контроль двери", "8 Door position monitoring"},
    { 9, "9 Контроль доступа", "9 Access control"},
    {10, "10", "10"},
    {11, "11 Инженерный", "11 Engineering"},
    {12, "12", "12"},
    {17, "17", "17"},
    {20, "20 Исп. устройство", "20 Executive Device"},
    {21, "21 Технологический 3", "21 Auxiliary 3"},
}};

// Button functions of the N4100-VKD: stored code, name; in list order.
constexpr std::array<TCodedTextPair, 8> ButtonFunctionTexts{{
    { 0, "Не используется", "Unused"},
    { 9, "Взятие", "Arming"},
    {10, "Снятие", "Disarming"},
    {11, "Взятие\\Снятие", "Arming\\Disarming"},
    {12, "Откл. исп. устр.", "Deactivate"},
    {13, "Вкл. исп. устр.", "Activate"},
    {14, "Откл.\\Вкл. исп. устр.", "Deactivate\\Activate"},
    {15, "Сброс тревог", "Reset Alarms"},
}};

// System indicator types: stored code, name; in list order.
constexpr std::array<TCodedTextPair, 8> SystemIndicatorTypeTexts{{
    {22, "22 - Пожар 2", "22 - Fire alarm 2"},
    {23, "23 - Пожар", "23 - Fire alarm"},
    {13, "13 - Внимание", "13 - Fire pre-alarm"},
    {14, "14 - Тревога", "14 - Intrusion alarm"},
    {15, "15 - Нападение", "15 - Panic alarm"},
    {16, "16 - Невзятие", "16 - Arming failed"},
    {18, "18 - Неисправность", "18 - Trouble"},
    {19, "19 - Отключение", "19 - Disabled"},
}};

// Reader indication types; the editor offers items 0 and 2 only.
constexpr std::array<TTextPair, 3> ReaderIndicationTypeTexts{{
    /*  0 */ {"0 Охранный", "0 Intrusion"},
    /*  1 */ {"1 Пожарный", "1 Fire"},
    /*  2 */ {"2 Доступ", "2 Access"},
}};

// Indication types 0..23: a prefix, then the type's name in double quotes.
// The system types 13..16, 18, 19, 22 and 23 have the "system" prefix.
constexpr std::array<TTextPair, 24> IndicationTypeTexts{{
    /*  0 */ {"Индикация раздела типа \"0 Охранный\"", "Partition indication of type \"0 Intrusion\""},
    /*  1 */ {"Индикация раздела типа \"1 Охранный 2\"", "Partition indication of type \"1 Intrusion 2\""},
    /*  2 */ {"Индикация раздела типа \"2 Пожарный\"", "Partition indication of type \"2 Fire\""},
    /*  3 */ {"Индикация раздела типа \"3 Технологический\"", "Partition indication of type \"3 Auxiliary\""},
    /*  4 */ {"Индикация раздела типа \"4 Технологический 2\"", "Partition indication of type \"4 Auxiliary 2\""},
    /*  5 */ {"Индикация раздела типа \"5 Охранный 3\"", "Partition indication of type \"5 Intrusion 3\""},
    /*  6 */ {"Индикация раздела типа \"6 Неисправность\"", "Partition indication of type \"6 Trouble\""},
    /*  7 */ {"Индикация раздела типа \"7 Контроль протечки\"", "Partition indication of type \"7 Leak sensor monitoring\""},
    /*  8 */ {"Индикация раздела типа \"8 Контроль двери\"", "Partition indication of type \"8 Door position monitoring\""},
    /*  9 */ {"Индикация раздела типа \"9 Контроль доступа\"", "Partition indication of type \"9 Access control\""},
    /* 10 */ {"Индикация раздела типа \"10\"", "Partition indication of type \"10\""},
    /* 11 */ {"Индикация раздела типа \"11 Инженерный\"", "Partition indication of type \"11 Engineering\""},
    /* 12 */ {"Индикация раздела типа \"12\"", "Partition indication of type \"12\""},
    /* 13 */ {"СИСТЕМНАЯ индикация типа \"13 Внимание\"", "System indication of type \"13 Fire Pre-alarm\""},
    /* 14 */ {"СИСТЕМНАЯ индикация типа \"14 Тревога\"", "System indication of type \"14 Intrusion Alarm\""},
    /* 15 */ {"СИСТЕМНАЯ индикация типа \"15 Нападение\"", "System indication of type \"15 Panic Alarm\""},
    /* 16 */ {"СИСТЕМНАЯ индикация типа \"16 Невзятие\"", "System indication of type \"16 Arming Failed\""},
    /* 17 */ {"Индикация раздела типа \"17\"", "Partition indication of type \"17\""},
    /* 18 */ {"СИСТЕМНАЯ индикация типа \"18 Неисправность\"", "System indication of type \"18 Trouble\""},
    /* 19 */ {"СИСТЕМНАЯ индикация типа \"19 Отключение\"", "System indication of type \"19 Disabled\""},
    /* 20 */ {"Индикация раздела типа \"20 Исп. устройство\"", "Partition indication of type \"20 Executive device\""},
    /* 21 */ {"Индикация раздела типа \"21 Технологический 3\"", "Partition indication of type \"21 Auxiliary 3\""},
    /* 22 */ {"СИСТЕМНАЯ индикация типа \"22 Пожар 2\"", "System indication of type \"22 Fire Alarm 2\""},
    /* 23 */ {"СИСТЕМНАЯ индикация типа \"23 Пожар\"", "System indication of type \"23 Fire Alarm\""},
}};

// Colours of a pattern step: off, green, red, yellow, green-half.
constexpr std::array<TTextPair, 5> ColourTexts{{
    /*  0 */ {"-", "-"},
    /*  1 */ {"З", "G"},
    /*  2 */ {"К", "R"},
    /*  3 */ {"Ж", "Y"},
    /*  4 */ {"Зп", "GH"},
}};

// Sound priorities 1..16, one entry per priority in order (the number at the
// start of each line is that priority). The priority selectors add the plain
// numbers "17" to "98" and "99 - Min" themselves.
constexpr std::array<TTextPair, 16> SoundPriorityTexts{{
    /*  1 */ {"1 - Пуск (Двухтональный)", "1 - Discharge (Dual tone)"},
    /*  2 */ {"2 - Зад. пуска (Двухтональный)", "2 - Pre-discharge (Dual tone)"},
    /*  3 */ {"3", "3"},
    /*  4 */ {"4 - Пожар 2", "4 - Fire Alarm 2"},
    /*  5 */ {"5 - Пожар", "5 - Fire Alarm"},
    /*  6 */ {"6", "6"},
    /*  7 */ {"7", "7"},
    /*  8 */ {"8", "8"},
    /*  9 */ {"9", "9"},
    /* 10 */ {"10", "10"},
    /* 11 */ {"11", "11"},
    /* 12 */ {"12 - Внимание", "12 - Fire Pre-alarm"},
    /* 13 */ {"13 - Нападение", "13 - Panic Alarm"},
    /* 14 */ {"14 - Тревога", "14 - Intrusion Alarm"},
    /* 15 */ {"15", "15"},
    /* 16 */ {"16 - Неисправность", "16 - Trouble"},
}};

// Sound types 0..30.
constexpr std::array<TTextPair, 31> SoundTypeTexts{{
    /*  0 */ {"0 - нет звука", "0 - Mute"},
    /*  1 */ {"1 - Пожар 2", "1 - Fire Alarm 2"},
    /*  2 */ {"2 - Внимание", "2 - Fire Pre-alarm"},
    /*  3 */ {"3 - Нападение", "3 - Panic Alarm"},
    /*  4 */ {"4 - Тревога", "4 - Intrusion Alarm"},
    /*  5 */ {"5", "5"},
    /*  6 */ {"6 - Неисправность", "6 - Trouble"},
    /*  7 */ {"7 - Задержка пуска", "7 - Pre-discharge delay"},
    /*  8 */ {"8 - Пуск", "8 - Discharge"},
    /*  9 */ {"9 - Пожар", "9 - Fire Alarm"},
    /* 10 */ {"10", "10"},
    /* 11 */ {"11", "11"},
    /* 12 */ {"12", "12"},
    /* 13 */ {"13", "13"},
    /* 14 */ {"14", "14"},
    /* 15 */ {"15", "15"},
    /* 16 */ {"16", "16"},
    /* 17 */ {"17", "17"},
    /* 18 */ {"18", "18"},
    /* 19 */ {"19", "19"},
    /* 20 */ {"20", "20"},
    /* 21 */ {"21", "21"},
    /* 22 */ {"22", "22"},
    /* 23 */ {"23", "23"},
    /* 24 */ {"24", "24"},
    /* 25 */ {"25", "25"},
    /* 26 */ {"26", "26"},
    /* 27 */ {"27", "27"},
    /* 28 */ {"28", "28"},
    /* 29 */ {"29", "29"},
    /* 30 */ {"30", "30"},
}};

// Preview durations of a sound. The Russian unit is a Latin "c", as the
// system has always shown it.
constexpr std::array<TTextPair, 4> PreviewDurationTexts{{
    /*  0 */ {"4 c", "4 s"},
    /*  1 */ {"8 c", "8 s"},
    /*  2 */ {"16 c", "16 s"},
    /*  3 */ {"32 c", "32 s"},
}};

// Every entry of every table has both texts: a table written shorter than its
// declared size would leave null entries behind, which this refuses to compile.
template <typename TEntry, std::size_t N>
constexpr bool AllTextsPresent(const std::array<TEntry, N> &texts)
{
    // Evaluated at compile time by the static_asserts below. It reads only the Russian and English
    // members, so it fits TTextPair, TCodedTextPair and TStateTextPair alike.
    for (const TEntry &text : texts)
        if (text.Russian == nullptr || text.English == nullptr)
            return false;
    return true;
}

// A std::array given fewer initialisers than its size value-initialises the rest, which leaves
// null text pointers. Each assert makes such a table a build error, so no entry without text can
// reach run time.
static_assert(AllTextsPresent(MessageTexts));
static_assert(AllTextsPresent(CaptionTexts));
static_assert(AllTextsPresent(DeviceTypeTexts));
static_assert(AllTextsPresent(StateTexts));
static_assert(AllTextsPresent(PartitionTypeTexts));
static_assert(AllTextsPresent(ButtonFunctionTexts));
static_assert(AllTextsPresent(SystemIndicatorTypeTexts));
static_assert(AllTextsPresent(ReaderIndicationTypeTexts));
static_assert(AllTextsPresent(IndicationTypeTexts));
static_assert(AllTextsPresent(ColourTexts));
static_assert(AllTextsPresent(SoundPriorityTexts));
static_assert(AllTextsPresent(SoundTypeTexts));
static_assert(AllTextsPresent(PreviewDurationTexts));

// Texts that do not depend on the language of the run.
constexpr TTextPair LanguageNameTexts{"Русский", "English"};
// Picked in the language just chosen, not in the working one. The working set is filled once per
// run under a once-flag, so a newly chosen language is seen only after the program starts again.
constexpr TTextPair RestartTexts{"Необходимо перезапустить программу!",
                                 "The program must be restarted!"};
// Returned by DeviceTypeName for a code outside the device type list. While the working tables are
// still empty, every code gets this text.
constexpr const char *UnknownDeviceTypeText = "???";

// Port problems, numbered after the message table (36..39): what is wrong with
// the selected port and what the user can do about it. %1 is the port ("COM3"
// and the device it stands for); the operating system's reason follows the
// text on a line of its own.
constexpr std::array<TTextPair, 4> PortErrorTexts{{
    /* 36 */ {"Нет доступа к порту %1.\nДобавьте пользователя в группу dialout "
              "(sudo usermod -aG dialout $USER) и войдите в систему заново.",
              "You have no permission to open port %1.\nAdd your user to the dialout group "
              "(sudo usermod -aG dialout $USER) and log in again."},
    /* 37 */ {"Порт %1 занят другой программой.\nЗакройте эту программу или выберите "
              "другой порт в меню \"Com-порт\".",
              "Port %1 is in use by another program.\nClose that program or choose another "
              "port in the \"COM Port\" menu."},
    /* 38 */ {"Порт %1 не найден.\nПроверьте, что преобразователь RS-485 подключён, или "
              "выберите другой порт в меню \"Com-порт\".",
              "Port %1 was not found.\nCheck that the RS-485 converter is plugged in, or "
              "choose another port in the \"COM Port\" menu."},
    /* 39 */ {"Не удалось открыть порт %1.\nПроверьте подключение или выберите другой порт "
              "в меню \"Com-порт\".",
              "Could not open port %1.\nCheck the connection or choose another port in the "
              "\"COM Port\" menu."},
}};
// PortErrorMessage indexes this table by the TPortError value, so its order follows that
// enumeration.
static_assert(AllTextsPresent(PortErrorTexts));

// The reasons behind port and file problems, in the program's own words.
struct TReasonText {
    // An errno value, or one of the program's own codes FileNotRegular and FileTooLarge.
    int Error;
    TTextPair Text;
};

// Searched from the first entry, so a code listed twice finds the earlier entry. ENODEV and ENXIO
// share one wording, as do EACCES and EPERM, and EBUSY and EWOULDBLOCK.
const std::array<TReasonText, 13> PortReasonTexts{{
    {ENOENT, {"такого устройства нет", "no such device"}},
    {ENODEV, {"устройство отключено", "the device is unplugged"}},
    {ENXIO, {"устройство отключено", "the device is unplugged"}},
    {EACCES, {"нет прав: пользователь не входит в группу dialout",
              "permission denied: the user is not in the dialout group"}},
    {EPERM, {"нет прав: пользователь не входит в группу dialout",
             "permission denied: the user is not in the dialout group"}},
    {EBUSY, {"порт занят другой программой", "the port is held by another program"}},
    {EWOULDBLOCK, {"порт занят другой программой", "the port is held by another program"}},
    {ENOTTY, {"это не последовательный порт", "not a serial line"}},
    {EISDIR, {"это не последовательный порт, а папка", "not a serial line but a folder"}},
    {EIO, {"ошибка ввода-вывода: связь с устройством потеряна",
           "input/output error: the device was lost"}},
    {ECONNREFUSED, {"соединение отвергнуто", "connection refused"}},
    {ETIMEDOUT, {"нет ответа", "no answer"}},
    {EPROTO, {"не удалось согласовать ключи", "key exchange failed"}},
}};

// FileNotRegular and FileTooLarge share this lookup with errno values, so if one of them equalled
// an errno code listed above it, its own entry would never be reached.
const std::array<TReasonText, 11> FileReasonTexts{{
    {ENOENT, {"файл не найден", "file not found"}},
    {EACCES, {"нет прав доступа", "permission denied"}},
    {EPERM, {"нет прав доступа", "permission denied"}},
    {ENOSPC, {"на диске нет места", "no space left on the disk"}},
    {EDQUOT, {"превышена дисковая квота", "disk quota exceeded"}},
    {EROFS, {"файловая система только для чтения", "read-only file system"}},
    {EIO, {"ошибка ввода-вывода", "input/output error"}},
    {EISDIR, {"это папка, а не файл", "a folder, not a file"}},
    {ENOTDIR, {"путь проходит через файл, а не папку", "a part of the path is not a folder"}},
    {FileNotRegular, {"это не обычный файл", "not a regular file"}},
    {FileTooLarge, {"файл слишком велик для файла конфигурации",
                    "the file is too large for a configuration file"}},
}};

// Picked in the language passed in, like the reason texts.
constexpr TTextPair NoDevicesFoundTexts{"Приборы не найдены", "No devices found"};

// Linear search that returns the first entry whose Error matches. A code with no entry gives empty
// text, and the caller then has only its own message to show.
template <std::size_t N>
QString ReasonText(const std::array<TReasonText, N> &texts, TLanguage language, int error)
{
    // The arrays hold 13 and 11 entries, so a linear scan per lookup is enough.
    for (const TReasonText &reason : texts)
        if (reason.Error == error)
            return QString::fromUtf8(language == TLanguage::Russian ? reason.Text.Russian
                                                                    : reason.Text.English);
    return QString();
}

// The window's status line and notices (TStatusText, in its order).
constexpr std::array<TTextPair, 31> StatusTexts{{
    {"COM%1 — %2", "COM%1 — %2"},
    {"COM%1 — нет на этом компьютере", "COM%1 — not present on this computer"},
    {"COM%1 — преобразователи Ethernet — RS-485 (UDP)", "COM%1 — Ethernet to RS-485 converters (UDP)"},
    {"Чтение: %1 из %2 байт", "Reading %1 of %2 bytes"},
    {"Чтение кодов идентификаторов: %1 из %2", "Reading credential codes: %1 of %2"},
    {"Запись: %1 из %2 байт", "Writing %1 of %2 bytes"},
    {"Запись кодов идентификаторов: %1 из %2", "Writing credential codes: %1 of %2"},
    {"Конфигурация прочитана из прибора %2, адрес %1", "Read the configuration of the %2 at address %1"},
    {"Ошибка чтения: прибор перестал отвечать после %1 из %2 байт",
     "Read failed: the device stopped answering after %1 of %2 bytes"},
    {"Записано в прибор: байт %1, запросов %2, кодов %3", "Written %1 in %2, %3"},
    {"Нечего записывать: прибор уже хранит эту конфигурацию",
     "Nothing to write: the device already holds this configuration"},
    {"Ошибка записи: прибор перестал отвечать после %1 из %2 байт",
     "Write failed: the device stopped answering after %1 of %2 bytes"},
    {"Запись отменена: в прибор ничего не записано", "Write cancelled: nothing was sent to the device"},
    {"Запись невозможна: конфигурация не прочитана из прибора. Сначала прочитайте прибор.",
     "Nothing written: this configuration did not come from a device. Read a device first."},
    {"Нет конфигурации: прочитайте прибор, создайте конфигурацию или загрузите файл.",
     "No configuration yet: read a device, create a configuration or open a file."},
    {"Состояние не добавлено: состояние 6.5/6.6 не может стоять в строке вместе с одним другим состоянием.",
     "State not added: state 6.5/6.6 cannot share a row with exactly one other state."},
    {"Звук не слышен: на этом компьютере нет устройства вывода звука.",
     "No sound: this computer has no audio output."},
    {"Окно нельзя закрыть, пока идёт чтение или запись прибора. Дождитесь окончания операции.",
     "The window cannot close while the device is being read or written. Wait until the operation ends."},
    {"Прибор не выбран: конфигурация не прочитана.", "No device chosen: nothing was read."},
    {"Конфигурация загружена из файла %1", "Opened %1"},
    {"Конфигурация записана в файл %1", "Saved to %1"},
    {"Создана базовая конфигурация %1", "New base configuration of the %1"},
    {"%1", "%1 byte"},
    {"%1", "%1 bytes"},
    {"%1", "%1 run"},
    {"%1", "%1 runs"},
    {"%1", "%1 code"},
    {"%1", "%1 codes"},
    {"Поиск приборов…", "Searching for devices…"},
    {"Ожидание кода идентификатора…", "Waiting for a credential code…"},
    {"COM%1 — служба линии %2 (XML-RPC)", "COM%1 — line-driver service at %2 (XML-RPC)"},
}};
// Several entries carry %1..%3 for arg. In the Russian forms of the byte, run and code counts only
// the number is shown, while the English forms add the unit.
static_assert(AllTextsPresent(StatusTexts));

QString Pick(const TTextPair &text, TLanguage language)
{
    // Any language other than Russian gives English.
    return QString::fromUtf8(language == TLanguage::Russian ? text.Russian : text.English);
}

// Same choice for a coded entry; CodedList carries its Code alongside.
QString Pick(const TCodedTextPair &text, TLanguage language)
{
    return QString::fromUtf8(language == TLanguage::Russian ? text.Russian : text.English);
}

// The list keeps table order. Entry n therefore sits at index n - 1 for Numbered, and the device
// type and sound type lists are indexed directly by their codes.
template <std::size_t N>
QStringList TextList(const std::array<TTextPair, N> &texts, TLanguage language)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(N));
    // Every text is converted once, here, so later lookups hand out the stored QStrings without
    // decoding again.
    for (const TTextPair &text : texts)
        list.append(Pick(text, language));
    return list;
}

// Each item pairs the stored code with its text, so a selector can show the list position while
// the image receives the code.
template <std::size_t N>
std::vector<TCodedItem> CodedList(const std::array<TCodedTextPair, N> &texts, TLanguage language)
{
    std::vector<TCodedItem> list;
    list.reserve(N);
    for (const TCodedTextPair &text : texts)
        list.push_back(TCodedItem{text.Code, Pick(text, language)});
    return list;
}

// Builds the 58 named states in table order. 6.5 and 6.6 stay two items with one name, and there
// is no item for 8.3.
std::vector<TTableEventPriborElement> StateList(TLanguage language)
{
    std::vector<TTableEventPriborElement> list;
    list.reserve(StateTexts.size());
    for (const TStateTextPair &state : StateTexts)
        list.push_back(TTableEventPriborElement{
            state.ByteNumber, state.ByteBit,
            QString::fromUtf8(language == TLanguage::Russian ? state.Russian : state.English)});
    return list;
}

// Fills the thirteen lists of one language's tables from the constant arrays. The port, reason,
// status, report, registry and site texts are not part of the tables; each is picked at the moment
// it is asked for.
TTextTables MakeSourceTables(TLanguage language)
{
    TTextTables tables;
    tables.Messages = TextList(MessageTexts, language);
    tables.Captions = TextList(CaptionTexts, language);
    // Device type names are indexed by device type code 0..56.
    tables.DeviceTypeNames = TextList(DeviceTypeTexts, language);
    // States go through StateList because each entry carries two numbers rather than one code.
    tables.States = StateList(language);
    tables.PartitionTypes = CodedList(PartitionTypeTexts, language);
    tables.ButtonFunctions = CodedList(ButtonFunctionTexts, language);
    tables.SystemIndicatorTypes = CodedList(SystemIndicatorTypeTexts, language);
    tables.ReaderIndicationTypes = TextList(ReaderIndicationTypeTexts, language);
    // Twenty-four names, index = indication type t.
    tables.IndicationTypes = TextList(IndicationTypeTexts, language);
    tables.Colours = TextList(ColourTexts, language);
    tables.SoundPriorities = TextList(SoundPriorityTexts, language);
    tables.SoundTypes = TextList(SoundTypeTexts, language);
    tables.PreviewDurations = TextList(PreviewDurationTexts, language);
    return tables;
}

// Entry n (1-based) of a list, or empty text when there is no such entry.
QString Numbered(const QStringList &list, int n)
{
    // Guards both ends: Message(0), Message(-1) and Message(36) all give empty text. So does any
    // number while the working tables are empty.
    if (n < 1 || n > list.size())
        return QString();
    return list.at(n - 1);
}

// The working set. It is written once, under the once-flag, and only read
// after that; `WorkingFilled` tells readers whether the write has happened.
struct TWorkingSet {
    // Makes the fill in SelectWorkingLanguage run at most once per run.
    std::once_flag Once;
    // Set with release only after Language and Tables are written. Readers load it with acquire
    // before touching them, so a true value means both are complete.
    std::atomic<bool> Filled{false};
    // Read only once Filled is true.
    TLanguage Language = TLanguage::Russian;
    TTextTables Tables;
};

// A function-local static is created on first use, and C++ guarantees it is initialised once even
// if several threads arrive together.
TWorkingSet &Working()
{
    static TWorkingSet working;
    return working;
}

} // namespace

// The first call for either language builds both statics, Russian first. Each is built once and
// returned by reference for the rest of the run.
const TTextTables &SourceTables(TLanguage language)
{
    static const TTextTables russian = MakeSourceTables(TLanguage::Russian);
    static const TTextTables english = MakeSourceTables(TLanguage::English);
    // Any language value other than Russian selects English.
    return language == TLanguage::Russian ? russian : english;
}

void SelectWorkingLanguage(TLanguage language)
{
    TWorkingSet &working = Working();
    // Only the first call in a run has any effect; later calls return without changing anything,
    // whatever language they pass. Calling with English and then Russian leaves the tables
    // English.
    std::call_once(working.Once, [&working, language] {
        working.Language = language;
        // Copies the source tables, so the working set does not refer to the statics inside
        // SourceTables.
        working.Tables = SourceTables(language);
        // Stored last, so no reader sees Filled true while the tables are only half copied.
        working.Filled.store(true, std::memory_order_release);
    });
}

bool WorkingTablesFilled()
{
    // Lets a caller tell empty working tables apart from texts that are empty by design, such as
    // the unused captions.
    return Working().Filled.load(std::memory_order_acquire);
}

TLanguage WorkingLanguage()
{
    // Russian until the working set is filled.
    const TWorkingSet &working = Working();
    return working.Filled.load(std::memory_order_acquire) ? working.Language : TLanguage::Russian;
}

const TTextTables &WorkingTables()
{
    static const TTextTables empty;
    const TWorkingSet &working = Working();
    return working.Filled.load(std::memory_order_acquire) ? working.Tables : empty;
}

QString Message(int n)
{
    // Entry n of the message table in the working language. Messages 13 and 14, for example, are
    // the two pieces joined around the credential numbers in the duplicate-code warning.
    return Numbered(WorkingTables().Messages, n);
}

QString Caption(int n)
{
    // Entries without a control hold empty strings and come back empty, just like a number out of
    // range.
    return Numbered(WorkingTables().Captions, n);
}

QString DeviceTypeName(int code)
{
    const QStringList &names = WorkingTables().DeviceTypeNames;
    if (code < 0 || code >= names.size())
        return QString::fromUtf8(UnknownDeviceTypeText);
    return names.at(code);
}

QString SourceMessage(TLanguage language, int n)
{
    // Reads the source tables directly, so it gives a message in a chosen language before the
    // working set is filled and whatever language that set holds.
    return Numbered(SourceTables(language).Messages, n);
}

QString LanguageName(TLanguage language)
{
    // Each name is written in its own language, so both read the same whatever the working
    // language.
    return Pick(LanguageNameTexts, language);
}

QString RestartMessage(TLanguage chosen)
{
    return Pick(RestartTexts, chosen);
}

QString PortErrorMessage(TLanguage language, TPortError kind)
{
    // TPortError values 0..3 select the entries labelled 36..39; any other value gives empty text.
    // The %1 placeholder is left for the caller to fill with arg.
    const auto index = static_cast<std::size_t>(kind);
    return index < PortErrorTexts.size() ? Pick(PortErrorTexts[index], language) : QString();
}

QString PortErrorMessage(TPortError kind)
{
    // Before the working set is filled, WorkingLanguage makes this Russian.
    return PortErrorMessage(WorkingLanguage(), kind);
}

QString PortReasonText(TLanguage language, int osError)
{
    // An errno value with no entry in the port table gives empty text.
    return ReasonText(PortReasonTexts, language, osError);
}

QString FileReasonText(TLanguage language, int osError)
{
    // Uses the file table, whose wordings differ from the port table's: ENOENT reads "file not
    // found" here but "no such device" for a port.
    return ReasonText(FileReasonTexts, language, osError);
}

QString NoDevicesFoundText(TLanguage language)
{
    // Like the reason texts, this is picked in the language passed in, not the working one.
    return Pick(NoDevicesFoundTexts, language);
}

QString StatusText(TLanguage language, TStatusText text)
{
    // The index is the TStatusText value, so the table's order has to follow that enumeration; an
    // index past the end gives empty text.
    const auto index = static_cast<std::size_t>(text);
    return index < StatusTexts.size() ? Pick(StatusTexts[index], language) : QString();
}

QString StatusText(TStatusText text)
{
    // Russian until the working set is filled, through WorkingLanguage.
    return StatusText(WorkingLanguage(), text);
}

namespace {

// Texts of the HTML report, in the order of TReportText.
constexpr std::array<TTextPair, 25> ReportTexts{{
    {"Отчёт о конфигурации", "Configuration report"},
    {"Отчёт об объекте", "Site report"},
    {"Модель", "Model"},
    {"Файл", "File"},
    {"Дата", "Date"},
    {"Разделы", "Partitions"},
    {"Параметры прибора", "Device parameters"},
    {"Коды доступа", "Credentials"},
    {"Используемые типы индикации", "Indication types in use"},
    {"Строка", "Row"},
    {"Звуковые шаблоны", "Sound patterns"},
    {"Линия", "Line"},
    {"Адрес", "Address"},
    {"Версия ПО", "Firmware"},
    {"Версия конфигурации", "Configuration version"},
    {"Результат", "Result"},
    {"Начато", "Started"},
    {"Параметр", "Parameter"},
    {"Значение", "Value"},
    {"Конфигурация не прочитана", "No configuration was read"},
    {"Используется", "Used by"},
    {"Системный индикатор", "System indicator"},
    {"Сохранить отчёт…", "Save report…"},
    {"Отчёт HTML (*.html)", "HTML report (*.html)"},
    {"Программа", "Program"},
}};
// ReportText indexes this table by TReportText, so the order of its entries is that enumeration's
// order.
static_assert(AllTextsPresent(ReportTexts));

} // namespace

QString ReportText(TLanguage language, TReportText text)
{
    const auto index = static_cast<std::size_t>(text);
    // A TReportText value past the end of the table gives empty text.
    return index < ReportTexts.size() ? Pick(ReportTexts[index], language) : QString();
}

QString ReportText(TReportText text)
{
    // Follows the working language, which is Russian before the fill.
    return ReportText(WorkingLanguage(), text);
}

// ---------------------------------------------------------------------------
// Registry warnings: a registry file that cannot be used (%1 its path), and a
// timing value the line cannot take (%1 its name, %2 the value found, %3 the
// default used instead).

namespace {

// Entries 0 and 1 are chosen by RegistryStoreWarning, entry 2 by RegistryValueWarning.
constexpr std::array<TTextPair, 3> RegistryWarningTexts{{
    {"Файл реестра %1 не является обычным файлом.\nОн не используется; действуют значения по умолчанию.",
     "The registry file %1 is not a regular file.\nIt is not used; the defaults apply."},
    {"Файл реестра %1 больше 64 МБ.\nОн не используется; действуют значения по умолчанию.",
     "The registry file %1 is larger than 64 MB.\nIt is not used; the defaults apply."},
    {"Значение реестра \"%1\" = %2 недопустимо для линии; используется значение по умолчанию %3.",
     "The registry value \"%1\" = %2 cannot be used on the line; the default %3 is used."},
}};
static_assert(AllTextsPresent(RegistryWarningTexts));

} // namespace

QString RegistryStoreWarning(TLanguage language, TRegistryProblem problem, const QString &path)
{
    // TooLarge picks entry 1; every other problem picks the not-a-regular-file wording of entry 0.
    const std::size_t index = problem == TRegistryProblem::TooLarge ? 1 : 0;
    // arg puts the path in place of %1; the line break in the text keeps the problem and its
    // consequence on separate lines.
    return Pick(RegistryWarningTexts[index], language).arg(path);
}

QString RegistryStoreWarning(TRegistryProblem problem, const QString &path)
{
    // The store warning in the working language, Russian before the fill.
    return RegistryStoreWarning(WorkingLanguage(), problem, path);
}

QString RegistryValueWarning(TLanguage language, const QString &name, int32_t value, int32_t def)
{
    // The value is shown twice: in decimal, then as eight lower-case hexadecimal digits of its
    // unsigned form, the way a registry dword is written. For example, -1 gives "-1
    // (dword:ffffffff)" and 300 gives "300 (dword:0000012c)".
    const QString found = QString::number(value) + QStringLiteral(" (dword:%1)").arg(uint32_t(value), 8, 16, QLatin1Char('0'));
    // The three-argument arg fills %1, %2 and %3 in one pass, so a '%' inside the name or the
    // value is not read as a further placeholder.
    return Pick(RegistryWarningTexts[2], language).arg(name, found, QString::number(def));
}

QString RegistryValueWarning(const QString &name, int32_t value, int32_t def)
{
    // The same warning in the working language.
    return RegistryValueWarning(WorkingLanguage(), name, value, def);
}

namespace {

// The four placeholders are counts, in order: devices backed up, devices in all, devices skipped
// and devices that failed.
constexpr std::array<TTextPair, 1> SiteTexts{{
    {"Сохранено приборов: %1 из %2; пропущено: %3; с ошибкой: %4",
     "Backed up %1 of %2 devices; %3 skipped, %4 failed"},
}};
static_assert(AllTextsPresent(SiteTexts));

} // namespace

QString SiteText(TSiteText which)
{
    const auto index = static_cast<std::size_t>(which);
    // Offered only in the working language, which gives the Russian text before the fill. A value
    // past the end of the table gives empty text.
    return index < SiteTexts.size() ? Pick(SiteTexts[index], WorkingLanguage()) : QString();
}
