/*
 * Times three ways of writing one sample set to a benchmark file and reading it back: the whole
 * QMap through a QDataStream, the keys and values as two QLists through a QDataStream, and
 * fixed-size raw byte records written with QFile::write and read with readRawData. run() does all
 * of it in one synchronous call. It reuses one QFile and one QElapsedTimer, restarting the timer
 * before each phase, and logs every duration in milliseconds. Any failed open, bad stream status
 * or size mismatch sets ioFailed, and checkResult() turns that, together with the runner's fail
 * count, into the result.
 */
#include "Test/TestLoadingTimes.h"

#include "Controller/TestController.h"
#include "CorvenHelper.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>

TestLoadingTimes::TestLoadingTimes(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Create measurement, add track, add samples, store, measure time");
}

QString TestLoadingTimes::benchmarkFilePath()
{
    // Every write phase reopens this path with Truncate, so each phase replaces what the previous
    // phase left in the file.
    return CorvenHelper::getDataPath() + QStringLiteral("testIOPerformance.dat");
}

// The benchmark has no preconditions; it logs an empty precondition block and always reports
// success.
bool TestLoadingTimes::checkPreconditions()
{
    startLogPreconditions();
    endLogPreconditions();
    return true;
}

void TestLoadingTimes::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();

    // The same count is the expected size of the restored map, both lists and the raw record count
    // in the final check.
    const quint32 count = quint32(scaledCount(kSamples));
    QElapsedTimer clock;
    clock.start();
    // Keys run 0 to count-1, each mapped to itself as a double, so the map is filled in ascending
    // key order.
    QMap<quint32, double> samples;
    for (quint32 key = 0; key < count; ++key)
        samples.insert(key, double(key));
    log() << "creating samples in a map took: " << quint64(clock.elapsed()) << endLine();

    clock.restart();
    QList<double> values;
    QList<quint32> keys;
    // Reserving the full size up front keeps reallocation out of the copy loop. A QMap iterates in
    // ascending key order, so keys[i] and values[i] stay paired.
    values.reserve(int(count));
    keys.reserve(int(count));
    for (auto it = samples.cbegin(); it != samples.cend(); ++it) {
        values.append(it.value());
        keys.append(it.key());
    }

    // A phase that never runs keeps its duration at 0, so the two summary lines still print all
    // six values.
    qint64 writeMap = 0, readMap = 0, writeLists = 0, readLists = 0, writeRaw = 0, readRaw = 0;
    const QString path = benchmarkFilePath();
    QFile file(path);
    // When this first open fails, every phase is skipped, only the zero summary is logged and
    // ioFailed makes the test fail.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log() << " could not open io test file " << path << endLine();
        ioFailed = true;
    } else {
        clock.restart();
        {
            // The stream lives in its own block so that it is destroyed before the file is flushed
            // and closed.
            QDataStream out(&file);
            out << samples;
        }
        file.flush();
        file.close();
        writeMap = clock.elapsed();
        log() << "Streaming samples from a map took: " << quint64(writeMap) << endLine();

        // The map is emptied before reading, so the size check at the end reflects only what the
        // read restored.
        samples.clear();
        clock.restart();
        int status = 0;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            in >> samples;
            // QDataStream::Ok is 0; any other status, such as reading past the end or corrupt
            // data, marks the I/O as failed.
            status = int(in.status());
            ioFailed = ioFailed || status != 0;
        }
        // The timer is read even when the open failed; readMap then measures only that failed
        // attempt.
        readMap = clock.elapsed();
        log() << "Streaming samples in a map took: " << quint64(readMap) << endLine();
        log() << "stream status: " << QString::number(status) << endLine();

        file.close();
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            clock.restart();
            {
                QDataStream out(&file);
                // Keys are written before values, and the read below must use the same order.
                out << keys << values;
            }
            file.flush();
            file.close();
            writeLists = clock.elapsed();
        }
        log() << "Streaming samples from lists took: " << quint64(writeLists) << endLine();

        // Cleared for the same reason as the map, so the final size check sees only what was read
        // back.
        keys.clear();
        values.clear();
        clock.restart();
        status = 0;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            in >> keys >> values;
            status = int(in.status());
            ioFailed = ioFailed || status != 0;
        }
        readLists = clock.elapsed();
        log() << "Streaming samples in lists took: " << quint64(readLists) << endLine();
        log() << "stream status: " << QString::number(status) << endLine();

        file.close();
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            clock.restart();
            // One record holding the bytes 0 to kRecordSize-1 is built once and written count
            // times. With count = 10,000,000 and 12-byte records, the file ends at 120,000,000
            // bytes.
            QByteArray record(kRecordSize, '\0');
            for (int i = 0; i < kRecordSize; ++i)
                record[i] = char(i);
            // A short write shows up later as fewer records read back than count.
            for (quint32 i = 0; i < count; ++i)
                file.write(record);
            file.flush();
            file.close();
            writeRaw = clock.elapsed();
        }
        log() << "Writing samples from ByteArray took: " << quint64(writeRaw) << endLine();

        clock.restart();
        quint64 lines = 0;
        status = 0;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            char buffer[kRecordSize];
            // Only whole records are counted; a trailing partial record stops the loop without
            // being counted.
            while (!in.atEnd()) {
                if (in.readRawData(buffer, kRecordSize) == kRecordSize)
                    ++lines;
                else
                    break;
            }
            status = int(in.status());
            // Unlike the stream reads, readRaw is taken inside the branch, so it stays 0 when the
            // open fails.
            readRaw = clock.elapsed();
            file.close();
        }
        log() << "Read back samples to byteArray took: " << quint64(readRaw) << " lines read: " << lines << endLine();
        log() << "stream status: " << QString::number(status) << endLine();
        // status now holds only the raw read's status, because the earlier statuses were already
        // folded in. For example, a file cut short by 5 bytes leaves lines at count-1 and fails
        // the test.
        ioFailed = ioFailed || status != 0 || lines != count || samples.size() != int(count)
                   || keys.size() != int(count) || values.size() != int(count);
    }
    // Both summary lines are tab-separated in the order map, lists, raw.
    log() << " write: " << quint64(writeMap) << ",\t" << quint64(writeLists) << ",\t" << quint64(writeRaw) << endLine();
    log() << " read: " << quint64(readMap) << ",\t" << quint64(readLists) << ",\t" << quint64(readRaw) << endLine();
    log() << QString(17, QLatin1Char('=')) << endLine();
    checkResult();
}

void TestLoadingTimes::checkResult()
{
    log() << endLine();
    log() << QString(30, QLatin1Char('=')) << endLine();
    // A benchmark whose data did not come back whole measured nothing: it fails.
    if (ioFailed)
        log() << "The benchmark file could not be written or read back completely." << endLine();
    // The test passes only with no I/O failure, a runner present and no failed message counted by
    // the runner.
    overallResult = !ioFailed && testController && testController->getFail() == 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}
