/*
 * Checks the shared NotificationHub, whose send methods turn calls into signals that the tests
 * observe through QSignalSpy. Connection, IO, record and config progress are clamped to 0..1,
 * except for the marker values -1 and 2. Upload, process and firmware-update values pass through
 * unchanged. Processing-state reports become lists of QObjects in reverse input order, and earlier
 * lists are freed. A send from a worker thread reaches a main-thread receiver on the main thread.
 * The upload report slots emit progressUpload with fixed marker values.
 */
#include "NotificationHub.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class tst_NotificationHub : public QObject
{
    Q_OBJECT
private slots:
    void clampedProgress_data();
    void clampedProgress();
    void uploadAndProcessPassUnchanged();
    void processingStateOrder();
    void emptyProcessingState();
    void oldProcessingStatesAreFreed();
    void queuedFromAnotherThread();
    void uploadReportSlots();
};

void tst_NotificationHub::clampedProgress_data()
{
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    // 2.0 lies above 1 but is not clamped, so it is kept as a marker.
    QTest::newRow("marker 2 passes") << 2.0 << 2.0;
    QTest::newRow("above 1 clamps") << 1.5 << 1.0;
    QTest::newRow("below 0 clamps") << -0.5 << 0.0;
    // -1 lies below 0 but is also kept as a marker.
    QTest::newRow("marker -1 passes") << -1.0 << -1.0;
    QTest::newRow("inside range") << 0.25 << 0.25;
}

void tst_NotificationHub::clampedProgress()
{
    QFETCH(double, in);
    QFETCH(double, out);
    NotificationHub* hub = NotificationHub::instance();
    // The hub is a singleton that outlives each row, so spies created here count only this row's
    // emissions.
    QSignalSpy connection(hub, &NotificationHub::progressConnection);
    QSignalSpy io(hub, &NotificationHub::progressIO);
    QSignalSpy record(hub, &NotificationHub::progressRecord);
    QSignalSpy config(hub, &NotificationHub::progressConfig);
    hub->sendProgressConnection("c", in);
    hub->sendProgressIO("i", in);
    hub->sendProgressRecord("r", in);
    hub->sendProgressConfig("g", in);
    // Each of the four signals fires once, and its argument 1 holds the possibly clamped value.
    for (QSignalSpy* spy : { &connection, &io, &record, &config }) {
        QCOMPARE(spy->count(), 1);
        QCOMPARE(spy->at(0).at(1).toDouble(), out);
    }
}

void tst_NotificationHub::uploadAndProcessPassUnchanged()
{
    NotificationHub* hub = NotificationHub::instance();
    QSignalSpy upload(hub, &NotificationHub::progressUpload);
    QSignalSpy process(hub, &NotificationHub::progressProcess);
    QSignalSpy fw(hub, &NotificationHub::progressFwUpdate);
    // Upload carries two numbers and clamps neither: -2 and 3.5 arrive as sent, as does 1.7.
    hub->sendProgressUpload("u", -2, 3.5);
    hub->sendProgressUpload("u", 1.7, 0);
    hub->sendProgressProcess("p", -1);
    // 1.5f and 3.0f are exact in float, so comparing them as doubles is exact.
    hub->sendProgressFwUpdate("f", 1.5f, 3.0f);
    QCOMPARE(upload.at(0).at(1).toDouble(), -2.0);
    QCOMPARE(upload.at(0).at(2).toDouble(), 3.5);
    QCOMPARE(upload.at(1).at(1).toDouble(), 1.7);
    QCOMPARE(process.at(0).at(1).toDouble(), -1.0);
    QCOMPARE(fw.at(0).at(1).toDouble(), 1.5);
    QCOMPARE(fw.at(0).at(2).toDouble(), 3.0);
}

void tst_NotificationHub::processingStateOrder()
{
    NotificationHub* hub = NotificationHub::instance();
    QSignalSpy spy(hub, &NotificationHub::newProcessingState);
    // Input pairs are kit name and process text; the emitted list must come out reversed, with
    // "kit C" first.
    hub->sendNewProcessingState(1, 3, { { "kit A", "80" }, { "kit B", "5" }, { "kit C", "n/a" } });
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(0).at(1).toInt(), 3);
    const auto items = spy.at(0).at(2).value<QList<QObject*>>();
    QStringList names;
    for (QObject* o : items)
        names << o->property("KitName").toString();
    QCOMPARE(names, (QStringList { "kit C", "kit B", "kit A" }));
    // After the reversal, item 2 is "kit A", which still carries its "80".
    QCOMPARE(items.at(2)->property("KitProcess").toString(), QString("80"));
}

void tst_NotificationHub::emptyProcessingState()
{
    NotificationHub* hub = NotificationHub::instance();
    QSignalSpy spy(hub, &NotificationHub::newProcessingState);
    // An empty input still emits, with an empty list.
    hub->sendNewProcessingState(2, 2, {});
    QCOMPARE(spy.at(0).at(2).value<QList<QObject*>>().size(), 0);
}

void tst_NotificationHub::oldProcessingStatesAreFreed()
{
    NotificationHub* hub = NotificationHub::instance();
    QSignalSpy spy(hub, &NotificationHub::newProcessingState);
    hub->sendNewProcessingState(0, 1, { { "kit", "10" } });
    // QPointer becomes null when the object is deleted, which lets the test observe freeing.
    QPointer<QObject> first = spy.at(0).at(2).value<QList<QObject*>>().first();
    hub->sendNewProcessingState(0, 1, { { "kit", "20" } });
    QPointer<QObject> second = spy.at(1).at(2).value<QList<QObject*>>().first();
    // QTRY_VERIFY spins the event loop, so a deletion scheduled for later still counts.
    QTRY_VERIFY(first.isNull());
    QVERIFY(!second.isNull());
    // Many ticks do not make the hub's children grow.
    for (int i = 0; i < 100; ++i)
        hub->sendNewProcessingState(0, 1, { { "kit", QString::number(i) } });
    // After 100 further sends, at most two ProcessingState children may remain.
    QTRY_VERIFY(hub->findChildren<ProcessingState*>().size() <= 2);
}

void tst_NotificationHub::queuedFromAnotherThread()
{
    NotificationHub* hub = NotificationHub::instance();
    QThread* mainThread = QThread::currentThread();
    QThread* receivedOn = nullptr;
    double received = 0;
    // The lambda captures locals by reference, so it is disconnected before they go out of scope.
    auto c = connect(hub, &NotificationHub::progressIO, this, [&](QString, double p) {
        receivedOn = QThread::currentThread();
        received = p;
    });
    // Runs the send on a new thread; the receiver lives on the main thread, so the default
    // connection queues the call.
    QThread* worker = QThread::create([] { NotificationHub::instance()->sendProgressIO("from worker", 0.5); });
    worker->start();
    // QTRY_COMPARE spins the event loop, which delivers the queued call.
    QTRY_COMPARE(received, 0.5);
    QCOMPARE(receivedOn, mainThread);
    // The thread is joined before deleting it, with a 5 s limit.
    QVERIFY(worker->wait(5000));
    delete worker;
    disconnect(c);
}

void tst_NotificationHub::uploadReportSlots()
{
    NotificationHub* hub = NotificationHub::instance();
    QSignalSpy upload(hub, &NotificationHub::progressUpload);
    // The given message arrives unchanged with progress -1.
    hub->sendProgressVESKAUploadIncomplete("some offline");
    // Takes no argument and emits a fixed text with progress -2.
    hub->sendProgressMeasurementNotFound();
    QCOMPARE(upload.at(0).at(0).toString(), QString("some offline"));
    QCOMPARE(upload.at(0).at(1).toDouble(), -1.0);
    QCOMPARE(upload.at(1).at(0).toString(),
             QString("No data to upload. Measurement not found or all devices offline."));
    QCOMPARE(upload.at(1).at(1).toDouble(), -2.0);
}

QTEST_GUILESS_MAIN(tst_NotificationHub)
#include "tst_notificationhub.moc"
