/*
 * Checks CorvenHelper's registry of ParseDataStream objects, keyed by measurement id and device.
 * Repeated requests for one pair return the same parser, while different pairs get different
 * parsers. clearDeviceDataStreams deletes every parser, and a later request creates a fresh one.
 * Each test clears the registry at its end, so the next one starts empty.
 */
#include "Communication/Messages/ParseDataStream.h"
#include "CorvenHelper.h"
#include "TestSupport.h"

#include <QPointer>
#include <QtTest>

// The helper's registry of live-stream parsers per measurement and device.
class tst_ParseStreamRegistry : public QObject
{
    Q_OBJECT
private slots:
    // The helper reads its settings from the program's settings file.
    void initTestCase() { TestSupport::useProgramSettings(); }

    void onePerMeasurementAndDevice()
    {
        CorvenHelper* helper = CorvenHelper::getInstance();
        ParseDataStream* first = helper->getParseDataStream(0x10, 0x1a2b);
        QVERIFY(first);
        // The same pair returns the stored parser instead of creating another.
        QCOMPARE(helper->getParseDataStream(0x10, 0x1a2b), first);
        ParseDataStream* otherMeasurement = helper->getParseDataStream(0x11, 0x1a2b);
        QVERIFY(otherMeasurement && otherMeasurement != first);
        // The parser keeps the measurement id it was created for.
        QCOMPARE(otherMeasurement->getMeasurementId(), quint64(0x11));
        // "1_1a" and "11_a" would collide without the separator.
        QVERIFY(helper->getParseDataStream(0x1, 0x1a) != helper->getParseDataStream(0x11, 0xa));
        helper->clearDeviceDataStreams();
    }

    void clearDeletesEveryParser()
    {
        CorvenHelper* helper = CorvenHelper::getInstance();
        QPointer<ParseDataStream> a = helper->getParseDataStream(1, 2);
        QPointer<ParseDataStream> b = helper->getParseDataStream(3, 4);
        helper->clearDeviceDataStreams();
        // QTRY_VERIFY spins the event loop, so a deletion scheduled for later still counts.
        QTRY_VERIFY(a.isNull() && b.isNull());
        // After clearing, the same pair yields a new parser.
        QPointer<ParseDataStream> fresh = helper->getParseDataStream(1, 2);
        QVERIFY(fresh);
        helper->clearDeviceDataStreams();
        QTRY_VERIFY(fresh.isNull());
    }
};

QTEST_GUILESS_MAIN(tst_ParseStreamRegistry)
#include "tst_parsestreamregistry.moc"
