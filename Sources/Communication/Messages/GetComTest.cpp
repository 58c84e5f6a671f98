#include "Communication/Messages/GetComTest.h"

#include <QtDebug>

#include <algorithm>

GetComTest::GetComTest(quint64 serial) : Message(serial) {}

GetComTest::~GetComTest() = default;

void GetComTest::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetComTest>"), QByteArrayLiteral("<SndComTest>"), 4096);
    // Every block carries a number of its own: a test started again at once must not take one.
    reserveReplyNumbers(kBlocks);
}

bool GetComTest::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    const auto first = data.cbegin() + start;
    const auto last = data.cbegin() + end;
    const auto good = std::count(first, last, '{');
    const auto errors = (last - first) - good;
    qDebug() << " Com Test success: " << good << ", errors: " << errors;
    ++blocksReceived;
    expectNextReplyNumber();
    return errors == 0;
}

bool GetComTest::expectsMoreResponses()
{
    return blocksReceived < kBlocks;
}
