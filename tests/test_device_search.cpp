// The device search against simulated devices through the real serial port
// code on a pseudo-terminal.

#include "test_device_support.h"

#include "device/DeviceCommands.h"
#include "device/DeviceSearch.h"

namespace n4100test {
namespace {

class DeviceSearch : public DeviceBusTest {
protected:
    // The search tries each query once: a long turnaround keeps a stalled
    // machine from losing an answer, and a short answer wait keeps the silent
    // addresses cheap.
    TRSSession &StartSearchBus()
    {
        return Start(250, TestLineTiming());
    }

    // Addresses asked for, in order, one entry per type query.
    std::vector<int> PolledAddresses() const
    {
        std::vector<int> polled;
        for (const auto &entry : Bus.Log())
            if (entry.Command == CmdTypeQuery)
                polled.push_back(entry.Address);
        return polled;
    }
};

TEST_F(DeviceSearch, WholeBus)
{
    Bus.AddDevice(2, SimTypeVD, 245);
    Bus.AddDevice(126, SimTypeVKD, 245);
    Bus.AddDevice(127, SimTypeVKD, 245);
    // An old N4100-VD: the other wording, selectable only with 0xF5.
    Bus.AddDevice(3, SimTypeVD, 221).ConfigVersion = 0x0100;
    // A device of a type without a name.
    Bus.AddDevice(4, 200, 101).ConfigQuery = TSimConfigQuery::Unknown;
    // Without the configuration version query: listed, selectable by firmware 2.45.
    {
        SimDevice &d = Bus.AddDevice(5, SimTypeVKD, 245);
        d.ConfigQuery = TSimConfigQuery::Unknown;
        d.ShortTypeAnswer = true;
    }
    // Answers the type query only: not listed.
    Bus.AddDevice(6, SimTypeVKD, 245).ConfigQuery = TSimConfigQuery::Silent;
    // Another configuration version: listed, not selectable.
    Bus.AddDevice(125, SimTypeVD, 245).ConfigVersion = 244;
    TRSSession &session = StartSearchBus();

    TDeviceSearch search(session, Ui, Port);
    std::vector<int> announced;
    search.OnAddress = [&announced](int i) { announced.push_back(i); };
    search.Start();
    EXPECT_FALSE(search.Searching());

    std::vector<int> expectedOrder{127};
    for (int i = 1; i <= 125; ++i)
        expectedOrder.push_back(i);
    EXPECT_EQ(PolledAddresses(), expectedOrder) << "126 is never polled, 127 comes first";
    EXPECT_EQ(announced, expectedOrder);
    EXPECT_EQ(Ui.EventRuns, 126) << "pending events run after each address";

    EXPECT_EQ(search.Lines(), (QStringList{
                                  "Address 127 : N4100-VKD of version 2.45",
                                  "Address 2 : N4100-VD of version 2.45",
                                  "Address 3 : N4100-VKD of version 2.21",
                                  "Address 4 : ??? of version 1.01",
                                  "Address 5 : N4100-VKD of version 2.45",
                                  "Address 125 : N4100-VD of version 2.45",
                              }));
    EXPECT_EQ(search.SelectedIndex(), 0) << "the first device found is pre-selected";
    for (const auto &entry : Bus.Log())
        EXPECT_EQ(entry.Raw.size(), 7u) << "only the two queries are sent";

    struct Case {
        int index;
        bool selectable;
        TDeviceModel model;
    } cases[] = {
        {0, true, TDeviceModel::VKD}, {1, true, TDeviceModel::VD},  {2, false, TDeviceModel::None},
        {3, false, TDeviceModel::None}, {4, true, TDeviceModel::VKD}, {5, false, TDeviceModel::None},
    };
    for (const auto &c : cases) {
        Ui.Messages.clear();
        const auto choice = search.Select(c.index);
        ASSERT_EQ(choice.has_value(), c.selectable) << "line " << c.index;
        if (choice) {
            EXPECT_EQ(choice->Address, search.Found()[c.index].ElementAdress);
            EXPECT_EQ(choice->Model, c.model);
            EXPECT_EQ(choice->Version, 245);
            EXPECT_TRUE(Ui.Messages.empty());
        } else {
            ASSERT_EQ(Ui.Messages.size(), 1u);
            EXPECT_EQ(Ui.Messages[0].Text, Message(25));
            EXPECT_EQ(Ui.Messages[0].Kind, TMessageKind::Information);
        }
    }
}

TEST_F(DeviceSearch, StopAfterTheCurrentAddressThenSearchAgain)
{
    Bus.AddDevice(127, SimTypeVD, 245);
    Bus.AddDevice(1, SimTypeVKD, 245);
    Bus.AddDevice(3, SimTypeVKD, 245);
    TRSSession &session = StartSearchBus();

    TDeviceSearch search(session, Ui, Port);
    // The stop button is pressed while address 2 is being polled.
    search.OnAddress = [&](int i) {
        if (i == 2)
            Ui.OnProcessEvents = [&search] { search.Stop(); };
    };
    search.Start();
    EXPECT_EQ(PolledAddresses(), (std::vector<int>{127, 1, 2}));
    EXPECT_EQ(search.Lines(), (QStringList{"Address 127 : N4100-VD of version 2.45",
                                           "Address 1 : N4100-VKD of version 2.45"}));
    const auto choice = search.Select(1);
    ASSERT_TRUE(choice) << "devices found before the stop can be chosen";
    EXPECT_EQ(choice->Address, 1);

    // A new search starts from an empty list; this time the UI's cancel
    // request stops it after 127.
    Bus.ClearLog();
    search.OnAddress = nullptr;
    Ui.OnProcessEvents = nullptr;
    Ui.CancelRequested = true;
    search.Start();
    EXPECT_EQ(PolledAddresses(), (std::vector<int>{127}));
    EXPECT_EQ(search.Lines(), QStringList{"Address 127 : N4100-VD of version 2.45"});
}

TEST_F(DeviceSearch, SelectingFromAnEmptyListShowsMessage25)
{
    TRSSession &session = StartSearchBus();
    TDeviceSearch search(session, Ui, Port);
    Ui.CancelRequested = true;
    search.Start();
    EXPECT_TRUE(search.Found().empty());
    EXPECT_EQ(search.SelectedIndex(), -1);
    EXPECT_FALSE(search.Select(search.SelectedIndex()));
    EXPECT_EQ(Ui.Texts(), QStringList{Message(25)});
}

} // namespace
} // namespace n4100test
