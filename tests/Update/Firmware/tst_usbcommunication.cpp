/*
 * Checks the USBcommunication firmware transfer against a SimulatedBootloader running in the same
 * process. The CRC and framing tests call the static helpers directly. The session tests use the
 * Flash helper, which opens the simulator, sets the time scale, creates the session and attaches
 * spies to its signals. They then wait for UpgradeDone and compare what the simulator stored,
 * counted and refused. Every fault, reply or confirmation setting is applied to the simulator
 * before start, because start creates the session. The time scale is a static shared by every
 * session, so init restores it before each test.
 */
#include "SimulatedBootloader.h"
#include "Update/Firmware/USBcommunication.h"

#include <QtTest>

#include <memory>

namespace {
// Gives a repeatable byte pattern in which blocks differ from each other. For example, byte 0 is 5
// and byte 1 is 42, while byte 256 is (9472 + 1 + 5) & 0xFF = 6, so it does not repeat byte 0.
QByteArray makeImage(int size)
{
    // Left uninitialised because the loop below writes every byte.
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + i / 256 + 5) & 0xFF);
    return image;
}

QByteArray padded(const QByteArray& image)
{
    // Pads to the next multiple of 128 with 0x1A, as the data blocks are padded. For 1000 bytes,
    // 1000 % 128 = 104, so 24 bytes are added to make 1024. For 384 bytes the outer % 128 turns
    // 128 into 0, so a full image gets no extra block.
    return image + QByteArray((128 - image.size() % 128) % 128, char(0x1A));
}

// Drops packets that repeat the one before (a repeat after a lost answer is allowed).
QList<QByteArray> withoutRepeats(const QList<QByteArray>& packets)
{
    QList<QByteArray> result;
    for (const QByteArray& p : packets)
        if (result.isEmpty() || result.last() != p)
            result.append(p);
    return result;
}

// One session against one simulated bootloader.
// A timer's interval is the time scale in force when it starts. Data blocks wait long for
// their answer: after a short wait on a loaded machine the block goes again before the
// bootloader (in this process) read the first copy, both copies are acknowledged, and XMODEM
// cannot tell the second ACK from the next block's. Blocks from `shortWaitFrom` on (their
// progress) and everything after the bootloader got the final packet run at `scale`.
struct Flash
{
    // The scale applied while a data block's answer is awaited, before progress reaches
    // shortWaitFrom. The long wait keeps a block from being sent again before the simulator has
    // read it.
    static constexpr double blockWaitScale = 3.0;
    SimulatedBootloader sim;
    std::unique_ptr<USBcommunication> session;
    // The spies are created in start, after the session exists, so they watch that one session.
    std::unique_ptr<QSignalSpy> succeeded, failed, done, progress;
    // Matches the 0.2 that init sets. Some tests lower it so that runs of retries finish quickly.
    double scale = 0.2;
    // Progress never exceeds 1.0, so by default every data block uses blockWaitScale. Only the
    // phase after the final packet runs at scale.
    double shortWaitFrom = 2.0;

    // Returns false only when the simulator cannot open. The scale is set before the session is
    // built, so the session's first timers already use it.
    bool start(const QString& imageFile)
    {
        if (!sim.open())
            return false;
        USBcommunication::setTimeScaleForTests(scale);
        session = std::make_unique<USBcommunication>(sim.portName(), imageFile);
        // Emitted just before a data block goes out and its wait starts.
        QObject::connect(session.get(), &USBcommunication::progress, &sim,
                         [this](const QString&, double part) {
                             // Progress for block k is k * 128 / size. With 3 * 128 bytes and
                             // shortWaitFrom 0.5, block 1 (0.33) waits at 3.0, while blocks 2
                             // (0.67) and 3 (1.0) wait at scale.
                             USBcommunication::setTimeScaleForTests(
                                 part >= shortWaitFrom ? scale : blockWaitScale);
                         });
        // Once the final packet has arrived, the confirmation and reset polling run at the short
        // scale.
        QObject::connect(&sim, &SimulatedBootloader::finalPacketReceived, &sim,
                         [this] { USBcommunication::setTimeScaleForTests(scale); });
        succeeded = std::make_unique<QSignalSpy>(session.get(), &USBcommunication::UpgradeDoneSuccessful);
        failed = std::make_unique<QSignalSpy>(session.get(), &USBcommunication::UpgradeDoneFailed);
        done = std::make_unique<QSignalSpy>(session.get(), &USBcommunication::UpgradeDone);
        progress = std::make_unique<QSignalSpy>(session.get(), &USBcommunication::progress);
        return true;
    }
    // Counts every recorded packet whose header byte is 0x04, repeats included. A result of 1
    // therefore means the final packet went out exactly once.
    int finalPackets() const
    {
        int count = 0;
        for (const QByteArray& p : sim.packets())
            count += p.at(1) == 0x04;
        return count;
    }
};
} // namespace

class tst_USBcommunication : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void crc_data();
    void crc();
    void packetFraming_data();
    void packetFraming();
    void flash_data();
    void flash();
    void faultsAreRecovered_data();
    void faultsAreRecovered();
    void boundedFailures_data();
    void boundedFailures();
    void unusableImage_data();
    void unusableImage();
    void portThatCannotBeOpenedFails();
    void strayAnswersBeforeTransferSendNothing();
    void answersAfterFinalPacketAreIgnored();
    void unplugEndsWithFailure();

private:
    // Returns an empty path when the file cannot be fully written. The caller then passes that
    // empty path to the session.
    QString writeImage(const QByteArray& image);
    // One temporary folder holds the images of all tests. imageCount gives each image a new name:
    // image1.bin, image2.bin and so on.
    QTemporaryDir dir;
    int imageCount = 0;
};

void tst_USBcommunication::init()
{
    // Ack time-out and "t" polls every 200 ms, "r" every 100 ms.
    USBcommunication::setTimeScaleForTests(0.2);
}

QString tst_USBcommunication::writeImage(const QByteArray& image)
{
    const QString path = dir.filePath(QStringLiteral("image%1.bin").arg(++imageCount));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return QString();
    return path;
}

// An expected value of -1 means the row checks only that the session agrees with the simulator's
// reference CRC.
void tst_USBcommunication::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    // 0x31C3 is the published check value of CRC-16/XMODEM. An empty input keeps the initial value
    // 0.
    QTest::newRow("check value of 123456789") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("empty input") << QByteArray() << 0x0000;
    QTest::newRow("padding block") << QByteArray(128, char(0x1A)) << -1;
    QTest::newRow("image block") << makeImage(128) << -1;
}

void tst_USBcommunication::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    // CRC_calc takes a begin and end pointer over unsigned bytes. For empty data, begin equals
    // end.
    auto* begin = reinterpret_cast<unsigned char*>(data.data());
    const quint16 crc = USBcommunication::CRC_calc(begin, begin + data.size());
    QCOMPARE(crc, SimulatedBootloader::crc16Xmodem(data));
    if (expected >= 0)
        QCOMPARE(int(crc), expected);
}

// A header of -1 marks a row in which composeXModemPacket must refuse the data and return an empty
// packet.
void tst_USBcommunication::packetFraming_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("last");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("header");
    QTest::addColumn<QByteArray>("field");

    const QByteArray full = makeImage(128);
    QTest::newRow("full data block 1") << 1 << full << false << false << 0x01 << full;
    QTest::newRow("one byte is padded with 0x1A")
        << 1 << QByteArray("A") << false << false << 0x01 << QByteArray("A") + QByteArray(127, 0x1A);
    QTest::newRow("block 255") << 255 << full << false << false << 0x01 << full;
    // The block number is a quint8, so block 256 is passed, and must appear, as 0.
    QTest::newRow("block 256 goes out as 0") << 0 << full << false << false << 0x01 << full;
    QTest::newRow("final packet has header 0x04")
        << 9 << QByteArray(128, 0x1A) << true << false << 0x04 << QByteArray(128, 0x1A);
    QTest::newRow("abort has header 0x18") << 3 << full << true << true << 0x18 << full;
    QTest::newRow("129 data bytes are refused") << 1 << makeImage(129) << false << false << -1
                                                << QByteArray();
}

void tst_USBcommunication::packetFraming()
{
    QFETCH(int, block);
    QFETCH(QByteArray, data);
    QFETCH(bool, last);
    QFETCH(bool, abort);
    QFETCH(int, header);
    QFETCH(QByteArray, field);

    // The debug message is logged during the compose call, so it must be declared as expected
    // before the call.
    if (header < 0)
        QTest::ignoreMessage(QtDebugMsg, "Data Packet for composeXModemPacket too big.");
    const QByteArray packet = USBcommunication::composeXModemPacket(quint8(block), data, last, abort);
    if (header < 0) {
        QVERIFY(packet.isEmpty());
        return;
    }
    // A packet is 134 bytes: a leading 0x00, the header, the block number, its complement, 128
    // data bytes and 2 CRC bytes.
    QCOMPARE(packet.size(), 134);
    QCOMPARE(quint8(packet.at(0)), quint8(0x00));
    QCOMPARE(int(quint8(packet.at(1))), header);
    QCOMPARE(int(quint8(packet.at(2))), block);
    // The complement is 255 minus the number, so block 3 carries 252 and block 0 carries 255.
    QCOMPARE(int(quint8(packet.at(3))), 255 - block);
    QCOMPARE(packet.mid(4, 128), field);
    const quint16 crc = SimulatedBootloader::crc16Xmodem(field);
    // The CRC is sent high byte first.
    QCOMPARE(quint8(packet.at(132)), quint8(crc >> 8));
    QCOMPARE(quint8(packet.at(133)), quint8(crc & 0xFF));
}

void tst_USBcommunication::flash_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("asUrl");
    QTest::newRow("1 byte: one padded block") << 1 << false;
    QTest::newRow("3 x 128 bytes: no padding") << 3 * 128 << false;
    QTest::newRow("1000 bytes, image given as file:// URL") << 1000 << true;
    // 257 * 128 - 5 = 32891 bytes gives 257 blocks, the last holding 123 data bytes and 5 padding
    // bytes. Block 256 is numbered 0 and block 257 is numbered 1.
    QTest::newRow("257 blocks: block number wraps from 255 to 0") << 257 * 128 - 5 << false;
}

void tst_USBcommunication::flash()
{
    QFETCH(int, size);
    QFETCH(bool, asUrl);
    const QByteArray image = makeImage(size);
    const QString file = writeImage(image);
    Flash f;
    QVERIFY(f.start(asUrl ? QUrl::fromLocalFile(file).toString() : file));
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.succeeded->count(), 1);
    QCOMPARE(f.failed->count(), 0);
    QCOMPARE(f.sim.image(), padded(image));
    QVERIFY(f.sim.transferConfirmed());
    QVERIFY(f.sim.resetDone());
    QCOMPARE(f.sim.refusedPackets(), 0);
    QCOMPARE(f.sim.sequenceErrors(), 0);

    // The number of data blocks rounds up, so 1000 bytes gives 8 blocks.
    const int blocks = (size + 127) / 128;
    // Once repeats are dropped, packet i must be block i + 1, and the last packet is the final
    // packet numbered blocks + 1.
    const QList<QByteArray> packets = withoutRepeats(f.sim.packets());
    QCOMPARE(packets.size(), blocks + 1);
    for (int i = 0; i < packets.size(); ++i) {
        // The number wraps modulo 256, so i = 255 expects block number 0.
        const quint8 number = quint8((i + 1) & 0xFF);
        QCOMPARE(quint8(packets[i].at(1)), quint8(i < blocks ? 0x01 : 0x04));
        QCOMPARE(quint8(packets[i].at(2)), number);
        QCOMPARE(quint8(packets[i].at(3)), quint8(0xFF - number));
    }
    // The final packet carries no image data, only 128 padding bytes.
    QCOMPARE(packets.last().mid(4, 128), QByteArray(128, 0x1A));
    QCOMPARE(f.finalPackets(), 1);

    // One progress report per data packet written, rising to 1.0 and never beyond.
    QVERIFY(f.progress->count() >= blocks);
    double previous = 0;
    for (const QList<QVariant>& report : *f.progress) {
        QCOMPARE(report.at(0).toString(), f.sim.portName());
        QVERIFY(report.at(1).toDouble() >= previous);
        QVERIFY(report.at(1).toDouble() <= 1.0);
        previous = report.at(1).toDouble();
    }
    // The first report covers one block, capped at 1. For 1000 bytes it is 0.128, and for a 1-byte
    // image it is already 1.0.
    QCOMPARE(f.progress->first().at(1).toDouble(), qMin(1.0, 128.0 / size));
    QCOMPARE(previous, 1.0);
}

void tst_USBcommunication::faultsAreRecovered_data()
{
    // Faults as "kind block [times]", comma-separated; kinds: refuse, drop, twice.
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("split");
    // The number of refused packets the simulator must have counted when the flash succeeds.
    QTest::addColumn<int>("refused");

    QTest::newRow("block 3 refused twice is sent again") << "refuse 3 2" << false << 2;
    QTest::newRow("last block refused once") << "refuse 5 1" << false << 1;
    QTest::newRow("lost acknowledgement of block 2 is recovered by the time-out")
        << "drop 2 1" << false << 0;
    // The simulator acknowledges block 2 twice and refuses block 3 once. One refusal shows that
    // block 3 was resent, not taken as acknowledged by the extra ACK.
    QTest::newRow("doubled acknowledgement of block 2 does not acknowledge block 3")
        << "twice 2 1, refuse 3 1" << false << 1;
    QTest::newRow("replies split across reads are still recognised") << "" << true << 0;
}

void tst_USBcommunication::faultsAreRecovered()
{
    QFETCH(QString, faults);
    QFETCH(bool, split);
    QFETCH(int, refused);

    // 600 bytes makes 5 blocks, the last holding 88 data bytes and 40 padding bytes.
    const QByteArray image = makeImage(5 * 128 - 40);
    Flash f;
    const QHash<QString, SimulatedBootloader::Fault> kinds {
        { "refuse", SimulatedBootloader::RefuseBlock },
        { "drop", SimulatedBootloader::DropAck },
        { "twice", SimulatedBootloader::AckTwice } };
    for (const QString& fault : faults.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = fault.split(' ', Qt::SkipEmptyParts);
        // Each fault needs exactly a kind, a block number and a count.
        QCOMPARE(parts.size(), 3);
        f.sim.setFault(kinds.value(parts[0]), parts[1].toUInt(), parts[2].toInt());
    }
    f.sim.setSplitReplies(split);
    QVERIFY(f.start(writeImage(image)));
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.succeeded->count(), 1);
    QCOMPARE(f.sim.image(), padded(image));
    QCOMPARE(f.sim.refusedPackets(), refused);
    QCOMPARE(f.sim.sequenceErrors(), 0);
    QCOMPARE(f.finalPackets(), 1);
    // A dropped answer makes the session resend after its time-out, so the simulator sees at least
    // one duplicate.
    if (faults.startsWith("drop"))
        QVERIFY(f.sim.duplicatePackets() >= 1);
}

void tst_USBcommunication::boundedFailures_data()
{
    QTest::addColumn<QString>("mode");
    // How many blocks the simulator stored before the session gave up. A refused block 2 leaves 1.
    // A block 2 that is stored but never acknowledged leaves 2. The cases that fail after the data
    // leave all 3.
    QTest::addColumn<int>("packetsAccepted");
    QTest::newRow("block 2 refused every time") << "refuse" << 1;
    QTest::newRow("block 2 never acknowledged") << "silent" << 2;
    QTest::newRow("\"READY\" in other letter case is not ready") << "upper" << 0;
    QTest::newRow("final packet never confirmed") << "unconfirmed" << 3;
    QTest::newRow("reset never confirmed") << "noreset" << 3;
}

void tst_USBcommunication::boundedFailures()
{
    QFETCH(QString, mode);
    QFETCH(int, packetsAccepted);

    const QByteArray image = makeImage(3 * 128);
    Flash f;
    // Each failure here runs through every retry, so the short scale keeps these rows fast.
    f.scale = 0.02;
    if (mode == "refuse") {
        f.sim.setFault(SimulatedBootloader::RefuseBlock, 2, -1);
    } else if (mode == "silent") {
        f.sim.setFault(SimulatedBootloader::DropAck, 2, -1);
        f.shortWaitFrom = 0.5; // block 2 is never acknowledged: no second ACK can mislead
    } else if (mode == "upper") {
        f.sim.setReadyReply("READY");
    } else if (mode == "unconfirmed") {
        f.sim.setConfirmTransfer(false);
        f.shortWaitFrom = 1.0; // the last block; an ACK of its second copy is ignored
    } else if (mode == "noreset")
        f.sim.setAnswerReset(false);
    QVERIFY(f.start(writeImage(image)));
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.failed->count(), 1);
    QCOMPARE(f.succeeded->count(), 0);
    QCOMPARE(f.sim.image(), padded(image).left(128 * packetsAccepted));

    if (mode == "refuse")
        QCOMPARE(f.sim.refusedPackets(), USBcommunication::maxPacketRepeats + 1);
    if (mode == "silent")
        QCOMPARE(f.sim.duplicatePackets(), USBcommunication::maxPacketRepeats);
    // The last command written may still be on its way to the bootloader.
    if (mode == "upper") {
        QTRY_COMPARE(f.sim.commandCount('t'), USBcommunication::maxReadyPolls);
        QCOMPARE(f.sim.commandCount('u'), 0);
    }
    // The final packet goes out only when every data block was accepted.
    QCOMPARE(f.finalPackets(), (mode == "unconfirmed" || mode == "noreset") ? 1 : 0);
    // Reset requests are sent only after the final packet is confirmed. When they go unanswered,
    // exactly maxResetRequests are sent.
    QTRY_COMPARE(f.sim.commandCount('r'), mode == "noreset" ? USBcommunication::maxResetRequests : 0);
}

void tst_USBcommunication::unusableImage_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("log");
    QTest::newRow("missing file") << false << "Firmware file not found.";
    QTest::newRow("empty file") << true << "Firmware file invalid.";
}

void tst_USBcommunication::unusableImage()
{
    QFETCH(bool, exists);
    QFETCH(QString, log);
    // An existing but empty image and an absent path are logged with different messages.
    const QString file = exists ? writeImage(QByteArray()) : dir.filePath("absent.bin");
    // The exact debug text that must be logged for this row.
    QTest::ignoreMessage(QtDebugMsg, log.toUtf8().constData());
    Flash f;
    QVERIFY(f.start(file));
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.failed->count(), 1);
    // No data block was ever offered, so no progress was reported.
    QCOMPARE(f.progress->count(), 0);
    // The port is never opened: no "t" ever reaches the bootloader.
    QTest::qWait(50);
    QCOMPARE(f.sim.commandCount('t'), 0);
}

void tst_USBcommunication::portThatCannotBeOpenedFails()
{
    // A path inside the temporary folder that does not exist, with no simulator at all. The
    // session must still report both failure signals.
    USBcommunication session(dir.filePath("no-such-port"), writeImage(makeImage(10)));
    QSignalSpy failed(&session, &USBcommunication::UpgradeDoneFailed);
    QSignalSpy done(&session, &USBcommunication::UpgradeDone);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QCOMPARE(failed.count(), 1);
}

void tst_USBcommunication::strayAnswersBeforeTransferSendNothing()
{
    const QByteArray image = makeImage(300);
    Flash f;
    // The ready reply is cleared, so the session keeps polling with "t".
    f.sim.setReadyReply(QByteArray());
    QVERIFY(f.start(writeImage(image)));
    // ACK, NAK and "C" while the session still waits for "ready".
    f.sim.send(QByteArray("\x06\x15" "C\x06", 4));
    // Two polls show the stray bytes were read while waiting and did not end the wait.
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.commandCount('t') >= 2, 5000);
    QCOMPARE(f.sim.packets().size(), 0);
    // No byte 0x00, the lead byte of every packet, was written.
    QCOMPARE(f.sim.commandCount(0x00), 0);
    f.sim.setReadyReply("ready");
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.succeeded->count(), 1);
    QCOMPARE(f.sim.image(), padded(image));
    // Exactly one "u" is sent once "ready" finally arrives.
    QCOMPARE(f.sim.commandCount('u'), 1);
}

void tst_USBcommunication::answersAfterFinalPacketAreIgnored()
{
    const QByteArray image = makeImage(2 * 128);
    Flash f;
    f.sim.setConfirmTransfer(false);
    QVERIFY(f.start(writeImage(image)));
    QTRY_VERIFY_WITH_TIMEOUT(f.sim.transferConfirmed(), 10000);
    // ACK, NAK, "C" and a banner split over two writes are sent after the final packet. None of
    // them may trigger another packet.
    f.sim.send(QByteArray("\x06", 1));
    f.sim.send(QByteArray("\x15", 1));
    f.sim.send("C");
    f.sim.send("BootLoader waiting");
    f.sim.send(" for command\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.succeeded->count(), 1);
    QCOMPARE(f.finalPackets(), 1);
    // Two data blocks plus the final packet.
    QCOMPARE(withoutRepeats(f.sim.packets()).size(), 3);
    // 256 bytes fill two blocks exactly, so no padding is stored.
    QCOMPARE(f.sim.image(), image);
}

void tst_USBcommunication::unplugEndsWithFailure()
{
    // 200 blocks. Progress first exceeds 0.25 at block 51 (51 * 128 / 25600 = 0.255), so the
    // device is unplugged mid-transfer.
    const QByteArray image = makeImage(200 * 128);
    Flash f;
    QVERIFY(f.start(writeImage(image)));
    connect(f.session.get(), &USBcommunication::progress, this, [&f](const QString&, double value) {
        if (value > 0.25)
            f.sim.unplug();
    });
    QTRY_COMPARE_WITH_TIMEOUT(f.done->count(), 1, 20000);
    QCOMPARE(f.failed->count(), 1);
    QCOMPARE(f.succeeded->count(), 0);
}

QTEST_GUILESS_MAIN(tst_USBcommunication)
#include "tst_usbcommunication.moc"
