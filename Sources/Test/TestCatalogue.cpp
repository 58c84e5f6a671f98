/*
 * Fills the runner's registry of test factories. Each test type id is tied to a function that
 * builds that test class, and registerTestCases() adds one entry per test class, keyed by its
 * TestType.
 */
#include "Test/TestCatalogue.h"

#include "Controller/TestController.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestGetCurrentValues.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestManySmallMessages.h"
#include "Test/TestMultipleRecords.h"
#include "Test/TestProcess.h"
#include "Test/TestSetupRecordUpload.h"
#include "Test/TestUploadFlashPages.h"
#include "Test/TestVESKA.h"
#include "Test/TestinvalidAddressRange.h"

namespace {
template <class Test>
void add(TestController* runner, TestCase::TestType id)
{
    // The new test gets the runner as both its QObject parent and its runner, so the runner's
    // object tree deletes it.
    runner->registerTestCase(quint64(id), [](TestController* owner) { return new Test(owner, owner); });
}
} // namespace

void registerTestCases(TestController* runner)
{
    add<TestMultipleRecords>(runner, TestCase::TcTestMultipleRecords);
    add<TestUploadFlashPages>(runner, TestCase::TcUploadFlashPages);
    add<TestManySmallMessages>(runner, TestCase::TcManySmallMessages);
    add<TestGetCurrentValues>(runner, TestCase::TcCurrentValues);
    add<TestSetupRecordUpload>(runner, TestCase::TcSetupRecordUpload);
    add<TestinvalidAddressRange>(runner, TestCase::TcInvalidAddressRange);
    add<TestLoadingTimes>(runner, TestCase::TcLoadingTimes);
    add<TestProcess>(runner, TestCase::TcManyProcessings);
    add<TestVESKA>(runner, TestCase::TcVESKA);
    add<TestBigDataProcessing>(runner, TestCase::TcBigDataVESKA);
}
