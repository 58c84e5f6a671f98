/*
 * Checks CorvenHelper's static geometry: angles between vectors, building and applying
 * quaternions, a turn about z applied after a quaternion, Euler angles, rotated axes and vector
 * arithmetic. The expected values are worked out by hand in the data functions. They are compared
 * with tolerances because the inputs are single-precision. fuzzyEqual compares vectors by the
 * length of their difference.
 */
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
    void quaternionNoRoll_data();
    void quaternionNoRoll();
    void eulerFromQuaternion_data();
    void eulerFromQuaternion();
    void quaternionAxis_data();
    void quaternionAxis();
    void vectors();
};

// The 1e-5 tolerance applies to the distance between the vectors, not to each component.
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
    // π rather than NaN here means a cosine that rounds below -1 must be held at -1 before the
    // arccosine.
    QTest::newRow("opposite, rounding past -1") << QVector3D(0.1f, 0.1f, 0.3f) << QVector3D(-0.1f, -0.1f, -0.3f) << M_PI;
    // A zero-length vector has no direction, so a zero operand on either side must give NaN.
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
    // The result is signed: (1, 1, 0) against x gives -π/4, while (1, -1, 0) gives +π/4.
    QVERIFY(std::abs(CorvenHelper::angleBetweenVectorsBeta(QVector3D(1, 1, 0), QVector3D(1, 0, 0)) + M_PI / 4) < 1e-6);
    QVERIFY(std::abs(CorvenHelper::angleBetweenVectorsBeta(QVector3D(1, -1, 0), QVector3D(1, 0, 0)) - M_PI / 4) < 1e-6);
}

void tst_CorvenHelperGeometry::quaternions()
{
    // The axis (0, 0, 7) is not unit length, yet the quaternion must be; 90° about z takes x to y.
    const QQuaternion quarterTurn = CorvenHelper::normalQuat(90, QVector3D(0, 0, 7));
    QVERIFY(qFuzzyCompare(quarterTurn.length(), 1.0f));
    QVERIFY(fuzzyEqual(CorvenHelper::rotateVectorByQuaternion(QVector3D(1, 0, 0), quarterTurn), QVector3D(0, 1, 0)));

    // Compared exactly, with no tolerance.
    QCOMPARE(CorvenHelper::rad2Deg(M_PI), 180.0);
}

// Products worked out by hand: (w1 w2 - v1.v2, w1 v2 + w2 v1 + v1 x v2), `quat` on the left.
// With r about z, quat r and r quat differ whenever quat turns about x or y.
void tst_CorvenHelperGeometry::quaternionNoRoll_data()
{
    QTest::addColumn<QQuaternion>("quat");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QQuaternion>("expected");
    const float h = float(M_SQRT1_2);
    const QQuaternion xTurn(h, h, 0, 0); // a quarter turn about x
    const QQuaternion yTurn(h, 0, h, 0); // a quarter turn about y
    // The identity times the z turn is the z turn itself, since cos 45° and sin 45° both equal h.
    QTest::newRow("identity, quarter turn") << QQuaternion() << 90.0 << QQuaternion(h, 0, 0, h);
    QTest::newRow("identity, negative angle") << QQuaternion() << -90.0 << QQuaternion(h, 0, 0, -h);
    // Worked: (h, h, 0, 0)(h, 0, 0, h) gives w = h·h = 0.5 and vector h(0, 0, h) + h(h, 0, 0) +
    // (h, 0, 0) × (0, 0, h) = (0.5, -0.5, 0.5).
    QTest::newRow("x turn, quarter turn") << xTurn << 90.0 << QQuaternion(0.5f, 0.5f, -0.5f, 0.5f);
    QTest::newRow("y turn, quarter turn") << yTurn << 90.0 << QQuaternion(0.5f, 0.5f, 0.5f, 0.5f);
    // A half turn about z is (0, 0, 0, 1): w = 0 and vector h(0, 0, 1) + (h, 0, 0) × (0, 0, 1) =
    // (0, -h, h).
    QTest::newRow("x turn, half turn") << xTurn << 180.0 << QQuaternion(0, 0, -h, h);
    // A zero angle is the identity, which leaves quat unchanged.
    QTest::newRow("x turn, no angle") << xTurn << 0.0 << xTurn;
}

void tst_CorvenHelperGeometry::quaternionNoRoll()
{
    QFETCH(QQuaternion, quat);
    QFETCH(double, angle);
    QFETCH(QQuaternion, expected);
    const QQuaternion result = CorvenHelper::quaternionNoRoll(quat, angle);
    // The results are compared as 4D vectors, so -q does not match q even though both give the
    // same rotation.
    QVERIFY2(QVector4D(result.toVector4D() - expected.toVector4D()).length() < 1e-5f,
             qPrintable(QStringLiteral("%1 %2 %3 %4").arg(result.scalar()).arg(result.x())
                            .arg(result.y()).arg(result.z())));
}

// Angles read off by hand: single turns about one axis, and products of two worked out
// component by component (Qt's order: roll about z first, then pitch about x, then yaw about y).
void tst_CorvenHelperGeometry::eulerFromQuaternion_data()
{
    QTest::addColumn<QQuaternion>("quat");
    QTest::addColumn<QVector3D>("expected"); // pitch, yaw, roll in degrees
    const float h = float(M_SQRT1_2);
    // Each quaternion uses half the angle: cos 15° and sin 15° make a 30° turn, and likewise 20°
    // makes 40° and 25° makes 50°.
    const float c15 = float(std::cos(M_PI / 12)), s15 = float(std::sin(M_PI / 12));
    const float c20 = float(std::cos(M_PI / 9)), s20 = float(std::sin(M_PI / 9));
    const float c25 = float(std::cos(5 * M_PI / 36)), s25 = float(std::sin(5 * M_PI / 36));
    // c30 and s30 are half of the 60° pitch in the last row.
    const float c30 = float(std::sqrt(3.0) / 2), s30 = 0.5f;
    QTest::newRow("identity") << QQuaternion() << QVector3D(0, 0, 0);
    QTest::newRow("30 degrees about x is pitch") << QQuaternion(c15, s15, 0, 0) << QVector3D(30, 0, 0);
    QTest::newRow("-30 degrees about x") << QQuaternion(c15, -s15, 0, 0) << QVector3D(-30, 0, 0);
    QTest::newRow("40 degrees about y is yaw") << QQuaternion(c20, 0, s20, 0) << QVector3D(0, 40, 0);
    QTest::newRow("50 degrees about z is roll") << QQuaternion(c25, 0, 0, s25) << QVector3D(0, 0, 50);
    // Yaw 90 after roll 90: (h, 0, h, 0)(h, 0, 0, h).
    QTest::newRow("yaw 90 after roll 90") << QQuaternion(0.5f, 0.5f, 0.5f, 0.5f) << QVector3D(0, 90, 90);
    // Pitch 60 after roll 90: (c30, s30, 0, 0)(h, 0, 0, h).
    QTest::newRow("pitch 60 after roll 90")
        << QQuaternion(h * c30, h * s30, -h * s30, h * c30) << QVector3D(60, 0, 90);
}

void tst_CorvenHelperGeometry::eulerFromQuaternion()
{
    QFETCH(QQuaternion, quat);
    QFETCH(QVector3D, expected);
    // x, y and z hold pitch, yaw and roll in degrees, and the 1e-3° tolerance covers the whole
    // vector.
    const QVector3D euler = CorvenHelper::getEulerFromQuaternion(quat);
    QVERIFY2((euler - expected).length() < 1e-3f,
             qPrintable(QStringLiteral("%1 %2 %3").arg(euler.x()).arg(euler.y()).arg(euler.z())));
}

void tst_CorvenHelperGeometry::quaternionAxis_data()
{
    QTest::addColumn<QQuaternion>("quat");
    QTest::addColumn<int>("axis");
    QTest::addColumn<float>("length");
    QTest::addColumn<QVector3D>("expected");
    const QQuaternion zTurn = QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), 90);
    // Axes 0, 1 and 2 pick x, y and z of the rotated frame, scaled to length; axis 3 gives the
    // zero vector.
    QTest::newRow("identity z, length 5") << QQuaternion() << 2 << 5.0f << QVector3D(0, 0, 5);
    QTest::newRow("identity axis 3 is none") << QQuaternion() << 3 << 1.0f << QVector3D(0, 0, 0);
    QTest::newRow("quarter turn about z moves x to y") << zTurn << 0 << 1.0f << QVector3D(0, 1, 0);
    // A quarter turn about z takes y to -x, and length 2 makes it (-2, 0, 0).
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
    // (3, 4, 0) has length 5, so scaling it to 10 gives (6, 8, 0).
    QVERIFY(fuzzyEqual(CorvenHelper::normVectorLength(QVector3D(3, 4, 0), 10), QVector3D(6, 8, 0)));
    const QVector3D zero = CorvenHelper::normVectorLength(QVector3D(0, 0, 0), 1);
    QVERIFY2(std::isnan(zero.x()), "a zero vector has no direction");
}

QTEST_GUILESS_MAIN(tst_CorvenHelperGeometry)
#include "tst_corvenhelper_geometry.moc"
