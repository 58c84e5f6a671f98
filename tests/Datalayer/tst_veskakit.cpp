/*
 * Checks VeskaKit on its own, without a model or measurement. The subject getters return an object
 * with a source and a value, choosing a user value, then a system value, then a fixed default; the
 * cases fix how text, zero, negative and rounded values are taken. getREE parses the stored value,
 * the serial getters parse the hip and backpack attributes as hexadecimal, and isMinimumKitState
 * orders the states. clone copies the attributes but not the selection, processing or storage
 * marks. Each test function gets its own session folder.
 */
#include "Datalayer/VeskaKit.h"
#include "TestSession.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Attributes = QMap<int, QVariant>;
// Lets the attribute map be a QTest data column.
Q_DECLARE_METATYPE(Attributes)

// The activity kit: subject values with their sources, serials, state order and clone.
class tst_VeskaKit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void subjectValues_data();
    void subjectValues();
    void ree_data();
    void ree();
    void serials_data();
    void serials();
    void stateOrder_data();
    void stateOrder();
    void cloneCopiesAttributesOnly();

private:
    // QMap iterates in ascending key order, so the attributes are set in that order whatever order
    // a row lists them in.
    static void fill(VeskaKit& kit, const Attributes& attributes)
    {
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            kit.setKitAttribute(it.key(), it.value());
    }

    QTemporaryDir tmp;
};

void tst_VeskaKit::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_VeskaKit::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_VeskaKit::subjectValues_data()
{
    QTest::addColumn<Attributes>("attributes");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("value");
    const int user = VeskaKit::VALUE_USER;
    const int system = VeskaKit::VALUE_SYSTEM;
    const int fallback = VeskaKit::VALUE_DEFAULT;
    const Attributes none;
    // Builds an Attributes map from a braced list of key and value pairs.
    auto with = [](std::initializer_list<std::pair<const int, QVariant>> values) { return Attributes(values); };

    // A new kit reports each default with source VALUE_DEFAULT: resting 57, age 20, maximum 200,
    // weight 75, height 170.
    QTest::newRow("new kit: resting 57") << none << "restingHR" << fallback << 57;
    QTest::newRow("new kit: age 20") << none << "age" << fallback << 20;
    QTest::newRow("new kit: maximum 200") << none << "maxHR" << fallback << 200;
    QTest::newRow("new kit: weight 75") << none << "weight" << fallback << 75;
    QTest::newRow("new kit: height 170") << none << "height" << fallback << 170;

    QTest::newRow("resting: system 55 without user value") << with({{7, 55}}) << "restingHR" << system << 55;
    QTest::newRow("resting: user 60 wins over system 55") << with({{7, 55}, {8, "60"}}) << "restingHR" << user << 60;
    QTest::newRow("resting: system 0 falls back to 57") << with({{7, 0}}) << "restingHR" << fallback << 57;
    // A cleared user text counts as no user value, so the system 55.6 is used, rounded to 56.
    QTest::newRow("resting: cleared user text, system rounded from 55.6")
        << with({{7, 55.6}, {8, ""}}) << "restingHR" << system << 56;
    // Text that is not a number reads 0, which counts as no user value, so the system 50 is used.
    QTest::newRow("resting: user text not a number counts as 0") << with({{7, 50}, {8, "sixty"}}) << "restingHR" << system << 50;
    QTest::newRow("resting: user -5 is no user value") << with({{8, "-5"}}) << "restingHR" << fallback << 57;
    // A system value stored as text with decimals is not taken, so the default 57 is reported.
    QTest::newRow("resting: system text with decimals fails") << with({{7, "55.5"}}) << "restingHR" << fallback << 57;

    QTest::newRow("weight 80") << with({{11, "80"}}) << "weight" << user << 80;
    QTest::newRow("weight 0 falls back") << with({{11, "0"}}) << "weight" << fallback << 75;
    QTest::newRow("weight not a number falls back") << with({{11, "heavy"}}) << "weight" << fallback << 75;
    QTest::newRow("height 168") << with({{12, "168"}}) << "height" << user << 168;
    QTest::newRow("height empty falls back") << with({{12, ""}}) << "height" << fallback << 170;

    // Unlike weight and height, an age of 0 or below still counts as given by the user.
    QTest::newRow("age 0 is a user age") << with({{9, "0"}}) << "age" << user << 0;
    QTest::newRow("age -3 is a user age") << with({{9, "-3"}}) << "age" << user << -3;
    QTest::newRow("age not a number falls back") << with({{9, "thirty"}}) << "age" << fallback << 20;

    // The predicted maximum is 220 minus the age, 190 for age 30; a system value is taken only
    // above that prediction, so 185 and 190 report 190 as a default.
    QTest::newRow("max: age 30, system 185 not above 190") << with({{9, "30"}, {14, 185}}) << "maxHR" << fallback << 190;
    QTest::newRow("max: age 30, system 190 not above 190") << with({{9, "30"}, {14, 190}}) << "maxHR" << fallback << 190;
    QTest::newRow("max: age 30, system 195") << with({{9, "30"}, {14, 195}}) << "maxHR" << system << 195;
    QTest::newRow("max: user 180 wins over system 195") << with({{9, "30"}, {14, 195}, {15, "180"}}) << "maxHR" << user << 180;
    // Age 34 predicts 186, and 187.2 rounds to 187, which lies above it.
    QTest::newRow("max: cleared user value, system 187.2 rounds to 187 above 186")
        << with({{9, "34"}, {14, 187.2}, {15, ""}}) << "maxHR" << system << 187;
    // Age 250 predicts -30, so even a system 10 lies above it and wins; without a system value the
    // default reported is the prediction, -30.
    QTest::newRow("max: age 250 predicts -30, system 10 wins") << with({{9, "250"}, {14, 10}}) << "maxHR" << system << 10;
    QTest::newRow("max: age 250 without system value") << with({{9, "250"}}) << "maxHR" << fallback << -30;
    QTest::newRow("max: age 0 predicts 220") << with({{9, "0"}}) << "maxHR" << fallback << 220;
    // With the default age 20 the prediction is 200, and 201 lies above it.
    QTest::newRow("max: default age, system 201") << with({{14, 201}}) << "maxHR" << system << 201;
}

void tst_VeskaKit::subjectValues()
{
    QFETCH(Attributes, attributes);
    QFETCH(QString, getter);
    QFETCH(int, source);
    QFETCH(int, value);
    VeskaKit kit(0x1);
    fill(kit, attributes);
    QJsonObject result;
    // The row's getter name picks which getter runs; an unknown name would leave the result empty
    // and fail the key check.
    if (getter == QLatin1String("restingHR"))
        result = kit.getRestingHR();
    else if (getter == QLatin1String("age"))
        result = kit.getAge();
    else if (getter == QLatin1String("maxHR"))
        result = kit.getMaxHR();
    else if (getter == QLatin1String("weight"))
        result = kit.getWeight();
    else if (getter == QLatin1String("height"))
        result = kit.getHeight();
    // Exactly these two keys, in QJsonObject's sorted order.
    QCOMPARE(result.keys(), QStringList({QStringLiteral("source"), QStringLiteral("value")}));
    QCOMPARE(result.value(QStringLiteral("source")).toInt(), source);
    // Values are compared as int, so the rounding cases are checked as whole numbers.
    QCOMPARE(result.value(QStringLiteral("value")).toInt(), value);
}

void tst_VeskaKit::ree_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("ree");
    // No attribute gives 0; a number or numeric text gives its value; other text gives 0.
    QTest::newRow("unset") << QVariant() << 0.0;
    QTest::newRow("number") << QVariant(1432.5) << 1432.5;
    QTest::newRow("text of a number") << QVariant("1500.25") << 1500.25;
    QTest::newRow("text not a number") << QVariant("n/a") << 0.0;
}

void tst_VeskaKit::ree()
{
    QFETCH(QVariant, stored);
    QFETCH(double, ree);
    VeskaKit kit(0x1);
    // The unset row stores nothing rather than an invalid QVariant.
    if (stored.isValid())
        kit.setKitAttribute(VeskaKit::ATTR_REE, stored);
    QCOMPARE(kit.getREE(), ree);
}

void tst_VeskaKit::serials_data()
{
    QTest::addColumn<QString>("hip");
    QTest::addColumn<QString>("backpack");
    QTest::addColumn<QList<quint64>>("serials");
    // Hex parsing ignores letter case, and the list holds the hip serial first, then the backpack.
    QTest::newRow("both") << "1a2b3c" << "2B3C4D" << QList<quint64>{0x1a2b3c, 0x2b3c4d};
    QTest::newRow("only a backpack sensor") << "" << "2b3c4d" << QList<quint64>{0x2b3c4d};
    // A serial that is empty, 0 or not hexadecimal is left out of the list.
    QTest::newRow("hip not hexadecimal") << "hip?" << "2b3c4d" << QList<quint64>{0x2b3c4d};
    QTest::newRow("hip 0 is left out") << "0" << "ff" << QList<quint64>{0xff};
    QTest::newRow("none") << "" << "" << QList<quint64>{};
}

void tst_VeskaKit::serials()
{
    QFETCH(QString, hip);
    QFETCH(QString, backpack);
    QFETCH(QList<quint64>, serials);
    VeskaKit kit(0x1);
    kit.setKitAttributeQML(VeskaKit::ATTR_HIP_SERIAL, hip);
    kit.setKitAttributeQML(VeskaKit::ATTR_BACKPACK_SERIAL, backpack);
    QCOMPARE(kit.getKitDeviceSerials(), serials);
    // The single getters agree with Helper::quint64FromHexString on the same text, also in the
    // rows where the list leaves that serial out.
    QCOMPARE(kit.getHipSerial(), Helper::quint64FromHexString(hip));
    QCOMPARE(kit.getBpSerial(), Helper::quint64FromHexString(backpack));
    // Reached through the base, too.
    Kit* base = &kit;
    // The same list through a Kit pointer, as code holding the base sees it.
    QCOMPARE(base->getKitDeviceSerials(), serials);
}

void tst_VeskaKit::stateOrder_data()
{
    QTest::addColumn<int>("reached");
    QTest::addColumn<int>("than");
    QTest::addColumn<bool>("result");
    // The order is not the numeric one: uploading (6) comes after stopped (3) but before uploaded
    // (4), and processing (7) after uploaded but before processed (5).
    QTest::newRow("uploading has reached stopped") << int(VeskaKit::STATE_UPLOADING) << int(VeskaKit::STATE_STOPPED) << true;
    QTest::newRow("uploading (6) has not reached uploaded (4)") << int(VeskaKit::STATE_UPLOADING) << int(VeskaKit::STATE_UPLOADED) << false;
    QTest::newRow("processing has reached uploaded") << int(VeskaKit::STATE_PROCESSING) << int(VeskaKit::STATE_UPLOADED) << true;
    QTest::newRow("processing (7) has not reached processed (5)") << int(VeskaKit::STATE_PROCESSING) << int(VeskaKit::STATE_PROCESSED) << false;
    QTest::newRow("processed has reached uploaded") << int(VeskaKit::STATE_PROCESSED) << int(VeskaKit::STATE_UPLOADED) << true;
    QTest::newRow("a state has reached itself") << int(VeskaKit::STATE_RUNNING) << int(VeskaKit::STATE_RUNNING) << true;
    QTest::newRow("configured has not reached initialized") << int(VeskaKit::STATE_CONFIGURED) << int(VeskaKit::STATE_INITIALIZED) << false;
    // State numbers outside the known ones: 9 does not reach configured, while configured reaches
    // -1.
    QTest::newRow("unknown 9 has not reached configured") << 9 << int(VeskaKit::STATE_CONFIGURED) << false;
    QTest::newRow("configured has reached unknown -1") << int(VeskaKit::STATE_CONFIGURED) << -1 << true;
}

void tst_VeskaKit::stateOrder()
{
    QFETCH(int, reached);
    QFETCH(int, than);
    QFETCH(bool, result);
    VeskaKit kit(0x1);
    Kit* base = &kit;
    QCOMPARE(base->isMinimumKitState(reached, than), result);
}

void tst_VeskaKit::cloneCopiesAttributesOnly()
{
    // A kit with ID 0xbeef, a name, an REE, a free-text attribute and runtime marks: processed,
    // selected, in a measurement and a storage path under the temporary folder.
    VeskaKit kit(0xbeef);
    kit.setKitAttributeQML(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
    kit.setKitAttribute(VeskaKit::ATTR_REE, 1432.5);
    kit.setAttribute(QStringLiteral("Owner"), QStringLiteral("Team Nord"));
    kit.setIsProcessed(1536);
    kit.setSelected(true);
    kit.setIsInMeasurement(true);
    kit.setStoragePath(tmp.path());

    std::unique_ptr<VeskaKit> copy(kit.clone());
    // The copy is a new object with no parent, owned here by the unique_ptr.
    QVERIFY(copy && !copy->parent());
    QCOMPARE(copy->getID(), quint64(0xbeef));
    // getID and getId both report the copied ID.
    QCOMPARE(copy->getId(), quint64(0xbeef));
    QCOMPARE(copy->getName(), QStringLiteral("Anna"));
    QCOMPARE(copy->getREE(), 1432.5);
    QCOMPARE(copy->getAttribute(QStringLiteral("Owner")), QVariant("Team Nord"));
    // The processed mark set with 1536 is not copied: the copy reads 0.0 for it.
    QCOMPARE(copy->getProcessedVersion(1536), 0.0);
    QVERIFY(!copy->isSelected());
    QVERIFY(!copy->getIsInMeasurement());
    // The storage path is the default kit path, not the one set on the original.
    QCOMPARE(copy->storagePath(), CorvenHelper::getKitPath());

    // The copy's attributes are its own.
    copy->setKitAttributeQML(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Berta"));
    // Renaming the copy leaves the original's name as it was.
    QCOMPARE(kit.getName(), QStringLiteral("Anna"));
}

QTEST_GUILESS_MAIN(tst_VeskaKit)
#include "tst_veskakit.moc"
