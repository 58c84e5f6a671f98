/*
 * Checks the running kit, which pairs a left and a right sensor serial with a name and a state,
 * both directly and through a Kit pointer. Each test function works in its own session folder
 * under a temporary root. Kits are plain stack objects set up through setKitAttributeQML, so every
 * check reads back what those text writes produced.
 */
#include "Datalayer/DrimKit.h"
#include "TestSession.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The running kit: name, foot sensors, numeric state order and clone.
class tst_DrimKit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void serials_data();
    void serials();
    void nameIsDisplayed();
    void stateOrderIsNumeric_data();
    void stateOrderIsNumeric();
    void cloneCopiesAttributesOnly();

private:
    // Root of the per-function session folders.
    QTemporaryDir tmp;
};

void tst_DrimKit::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_DrimKit::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_DrimKit::serials_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QList<quint64>>("serials");
    // Serials are hex text in either case, and getKitDeviceSerials lists left before right.
    QTest::newRow("left then right") << "A1B2" << "c3d4" << QList<quint64>{0xa1b2, 0xc3d4};
    QTest::newRow("only a left sensor") << "a1b2" << "" << QList<quint64>{0xa1b2};
    // "links" is not hex, so only the right serial stays in the list.
    QTest::newRow("left not hexadecimal is left out") << "links" << "c3d4" << QList<quint64>{0xc3d4};
    QTest::newRow("none") << "" << "" << QList<quint64>{};
}

void tst_DrimKit::serials()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QList<quint64>, serials);
    DrimKit kit(0x1);
    kit.setKitAttributeQML(DrimKit::ATTR_LEFT_SERIAL, left);
    kit.setKitAttributeQML(DrimKit::ATTR_RIGHT_SERIAL, right);
    // The list is read through a Kit pointer, the way generic code sees the kit.
    Kit* base = &kit;
    QCOMPARE(base->getKitDeviceSerials(), serials);
    // The single getters must parse exactly as Helper::quint64FromHexString does, including texts
    // that the list leaves out.
    QCOMPARE(kit.getLeftSerial(), Helper::quint64FromHexString(left));
    QCOMPARE(kit.getRightSerial(), Helper::quint64FromHexString(right));
}

void tst_DrimKit::nameIsDisplayed()
{
    DrimKit kit(0xfeed);
    // Non-ASCII text must survive unchanged in both the stored name and the display name.
    kit.setKitAttributeQML(DrimKit::ATTR_KIT_NAME, QString::fromUtf8("Läufer 7"));
    QCOMPARE(kit.getName(), QString::fromUtf8("Läufer 7"));
    QCOMPARE(kit.displayName(), QString::fromUtf8("Läufer 7"));
    // A plain kit pointer names the kit by its id.
    const Kit* base = &kit;
    QCOMPARE(base->getName(), QStringLiteral("feed"));
    // The state of a new running kit is absent: configured (0) as a number.
    QVERIFY(!kit.getKitAttribute(DrimKit::ATTR_KIT_STATE).isValid());
    // toInt() of an invalid QVariant is 0, which is why the absent state compares equal to
    // configured.
    QCOMPARE(kit.getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt(), int(DrimKit::STATE_CONFIGURED));
}

void tst_DrimKit::stateOrderIsNumeric_data()
{
    QTest::addColumn<int>("reached");
    QTest::addColumn<int>("than");
    QTest::addColumn<bool>("result");
    // isMinimumKitState(a, b) holds when a is numerically at least b, so the order is that of the
    // enum values.
    QTest::newRow("uploaded has reached stopped") << int(DrimKit::STATE_UPLOADED) << int(DrimKit::STATE_STOPPED) << true;
    QTest::newRow("running has not reached uploaded") << int(DrimKit::STATE_RUNNING) << int(DrimKit::STATE_UPLOADED) << false;
    // Equal states count as reached.
    QTest::newRow("processed has reached itself") << int(DrimKit::STATE_PROCESSED) << int(DrimKit::STATE_PROCESSED) << true;
}

void tst_DrimKit::stateOrderIsNumeric()
{
    QFETCH(int, reached);
    QFETCH(int, than);
    QFETCH(bool, result);
    DrimKit kit(0x1);
    Kit* base = &kit;
    QCOMPARE(base->isMinimumKitState(reached, than), result);
}

void tst_DrimKit::cloneCopiesAttributesOnly()
{
    DrimKit kit(0xfeed);
    kit.setKitAttributeQML(DrimKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
    kit.setKitAttributeQML(DrimKit::ATTR_LEFT_SERIAL, QStringLiteral("a1"));
    // The source gets a processed mark for 257 and is selected; only the mark must carry over to
    // the clone.
    kit.setIsProcessed(257);
    kit.setSelected(true);
    std::unique_ptr<DrimKit> copy(kit.clone());
    // The clone has no parent, so the unique_ptr is its only owner.
    QVERIFY(copy && !copy->parent());
    QCOMPARE(copy->getID(), quint64(0xfeed));
    QCOMPARE(copy->displayName(), QStringLiteral("Anna"));
    QCOMPARE(copy->getLeftSerial(), quint64(0xa1));
    QVERIFY(copy->isProcessingNeeded(257));
    QVERIFY(!copy->isSelected());
    // Files of this kit type end in "drk", the same ending the kit model's files have on disk.
    QCOMPARE(copy->fileEnding(), QStringLiteral("drk"));
}

QTEST_GUILESS_MAIN(tst_DrimKit)
#include "tst_drimkit.moc"
