/*
 * Registers a gtest global environment that creates one QCoreApplication before the first test and
 * deletes it after the last, with an argv holding only the program name.
 */
#include "support/QtApplication.h"

#include <QCoreApplication>

namespace n4100test {
namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    explicit TQtEnvironment(const char *programName) : FName(programName) {}
    void SetUp() override
    {
        // argv points into FName, which lives as long as the environment, because QCoreApplication
        // keeps using argc and argv; FArgv[1] stays null as the terminator.
        FArgv[0] = FName.data();
        FApp = new QCoreApplication(FArgc, FArgv);
    }
    void TearDown() override
    {
        delete FApp;
        FApp = nullptr;
    }

private:
    std::string FName;
    int FArgc = 1;
    char *FArgv[2] = {nullptr, nullptr};
    QCoreApplication *FApp = nullptr;
};

} // namespace

::testing::Environment *AddQtApplication(const char *programName)
{
    return ::testing::AddGlobalTestEnvironment(new TQtEnvironment(programName));
}

} // namespace n4100test
