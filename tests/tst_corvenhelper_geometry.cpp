#include "CorvenHelper.h"

#include <QtTest>
#include <cmath>

// Vector and quaternion helpers.
class tst_CorvenHelperGeometry : public QObject
{
    Q_OBJECT
private slots:
    void angleBetweenVectors_data();
    void angleBetweenVectors();
    void angleBetweenVectorsBeta();
    void quaternions();
    void quaternionAxis_data();
    void quaternionAxis();
    void vectors();
};

static bool fuzzyEqual(const QVector3D& a, const QVector3D& b)
{
    return (a - b).length() < 1e-5f;
}

void tst_CorvenHelperGeometry::angleBetweenVectors_data()
{
    QTest::addColumn<QVector3D>("vec0");
    QTest::addColumn<QVector3D>("vec1");
    QTest::addColumn<double>("angle"); // NaN: no angle

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("perpendicular") << QVector3D(1, 0, 0) << QVector3D(0, 1, 0) << M_PI / 2;
    // For this vector the single-precision cosine rounds to just above 1.
    QTest::newRow("vector with itself") << QVector3D(0.1f, 0.1f, 0.3f) << QVector3D(0.1f, 0.1f, 0.3f) << 0.0;
    QTest::newRow("parallel, different lengths") << QVector3D(1, 1, 1) << QVector3D(3, 3, 3) << 0.0;
    QTest::newRow("opposite") << QVector3D(1, 2, 3) << QVector3D(-2, -4, -6) << M_PI;
    QTest::newRow("opposite, rounding past -1") << QVector3D(0.1f, 0.1f, 0.3f) << QVector3D(-0.1f, -0.1f, -0.3f) << M_PI;
    QTest::newRow("zero vector") << QVector3D(0, 0, 0) << QVector3D(1, 0, 0) << nan;
    QTest::newRow("both zero") << QVector3D(0, 0, 0) << QVector3D(0, 0, 0) << nan;
}

void tst_CorvenHelperGeometry::angleBetweenVectors()
{
    QFETCH(QVector3D, vec0);
    QFETCH(QVector3D, vec1);
    QFETCH(double, angle);
    const double result = CorvenHelper::angleBetweenVectors(vec0, vec1);
    if (std::isnan(angle)) {
        QVERIFY(std::isnan(result));
        return;
    }
    QVERIFY2(!std::isnan(result), "no NaN for (anti)parallel vectors");
    QVERIFY2(std::abs(result - angle) < 1e-3, qPrintable(QString::number(result)));
}

void tst_CorvenHelperGeometry::angleBetweenVectorsBeta()
{
    QVERIFY(std::abs(CorvenHelper::angleBetweenVectorsBeta(QVector3D(1, 1, 0), QVector3D(1, 0, 0)) + M_PI / 4) < 1e-6);
    QVERIFY(std::abs(CorvenHelper::angleBetweenVectorsBeta(QVector3D(1, -1, 0), QVector3D(1, 0, 0)) - M_PI / 4) < 1e-6);
}

void tst_CorvenHelperGeometry::quaternions()
{
    const QQuaternion quarterTurn = CorvenHelper::normalQuat(90, QVector3D(0, 0, 7));
    QVERIFY(qFuzzyCompare(quarterTurn.length(), 1.0f));
    QVERIFY(fuzzyEqual(CorvenHelper::rotateVectorByQuaternion(QVector3D(1, 0, 0), quarterTurn), QVector3D(0, 1, 0)));

    const QQuaternion noRoll = CorvenHelper::quaternionNoRoll(QQuaternion(), 90.0);
    QVERIFY(fuzzyEqual(noRoll.rotatedVector(QVector3D(1, 0, 0)), QVector3D(0, 1, 0)));

    const QVector3D euler = CorvenHelper::getEulerFromQuaternion(QQuaternion::fromEulerAngles(10, 20, 30));
    QVERIFY2(fuzzyEqual(euler / 100, QVector3D(10, 20, 30) / 100), "pitch, yaw, roll");

    QCOMPARE(CorvenHelper::rad2Deg(M_PI), 180.0);
}

void tst_CorvenHelperGeometry::quaternionAxis_data()
{
    QTest::addColumn<QQuaternion>("quat");
    QTest::addColumn<int>("axis");
    QTest::addColumn<float>("length");
    QTest::addColumn<QVector3D>("expected");
    const QQuaternion zTurn = QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), 90);
    QTest::newRow("identity z, length 5") << QQuaternion() << 2 << 5.0f << QVector3D(0, 0, 5);
    QTest::newRow("identity axis 3 is none") << QQuaternion() << 3 << 1.0f << QVector3D(0, 0, 0);
    QTest::newRow("quarter turn about z moves x to y") << zTurn << 0 << 1.0f << QVector3D(0, 1, 0);
    QTest::newRow("quarter turn about z moves y to -x") << zTurn << 1 << 2.0f << QVector3D(-2, 0, 0);
}

void tst_CorvenHelperGeometry::quaternionAxis()
{
    QFETCH(QQuaternion, quat);
    QFETCH(int, axis);
    QFETCH(float, length);
    QFETCH(QVector3D, expected);
    QVERIFY(fuzzyEqual(CorvenHelper::getQuaternionAxis(quat, quint8(axis), length), expected));
}

void tst_CorvenHelperGeometry::vectors()
{
    QCOMPARE(CorvenHelper::addVectors(QVector3D(1, 2, 3), QVector3D(-1, 1, 0.5f)), QVector3D(0, 3, 3.5f));
    QVERIFY(fuzzyEqual(CorvenHelper::normVectorLength(QVector3D(3, 4, 0), 10), QVector3D(6, 8, 0)));
    const QVector3D zero = CorvenHelper::normVectorLength(QVector3D(0, 0, 0), 1);
    QVERIFY2(std::isnan(zero.x()), "a zero vector has no direction");
}

QTEST_GUILESS_MAIN(tst_CorvenHelperGeometry)
#include "tst_corvenhelper_geometry.moc"
