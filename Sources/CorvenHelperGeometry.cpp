// Vector and quaternion helpers of CorvenHelper for the 3D views and the absolute-angle steps.
#include "CorvenHelper.h"

#include "Log/LoggingCategories.h"

#include <QLoggingCategory>
#include <QMatrix3x3>
#include <QtDebug>
#include <cmath>
#include <limits>

namespace {
}

double CorvenHelper::angleBetweenVectors(QVector3D vec0, QVector3D vec1)
{
    const float lengths = vec0.length() * vec1.length();
    // A zero vector has no direction, so there is no angle.
    if (lengths == 0.0f)
        return std::numeric_limits<double>::quiet_NaN();
    float d = QVector3D::dotProduct(vec0, vec1) / lengths;
    // Rounding may push the cosine of (anti)parallel vectors just past ±1; clamped, so they
    // give 0 or pi rather than NaN.
    d = qBound(-1.0f, d, 1.0f);
    return std::acos(double(d));
}

double CorvenHelper::angleBetweenVectorsBeta(QVector3D vec0, QVector3D vec1)
{
    qCDebug(cvDsp) << "X/Y:" << vec0.x() << "/" << vec0.y();
    const double angle = angleBetweenVectors(vec0, vec1);
    return vec0.y() > 0 ? -angle : angle;
}

QQuaternion CorvenHelper::normalQuat(float angle, QVector3D axis)
{
    return QQuaternion::fromAxisAndAngle(axis.normalized(), angle).normalized();
}

QVector3D CorvenHelper::rotateVectorByQuaternion(QVector3D vec, QQuaternion quat)
{
    return quat.rotatedVector(vec);
}

QVector3D CorvenHelper::addVectors(QVector3D vec0, QVector3D vec1)
{
    return vec0 + vec1;
}

QVector3D CorvenHelper::getEulerFromQuaternion(QQuaternion quat)
{
    return quat.toEulerAngles();
}

double CorvenHelper::rad2Deg(double radians)
{
    return radians * 57.29577951308232;
}

QQuaternion CorvenHelper::quaternionNoRoll(QQuaternion quat, double angle)
{
    return quat * QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), float(angle));
}

QVector3D CorvenHelper::getQuaternionAxis(QQuaternion quat, quint8 axis, float length)
{
    if (axis > 2)
        return QVector3D(0, 0, 0);
    const QMatrix3x3 rotation = quat.toRotationMatrix();
    return QVector3D(rotation(0, axis), rotation(1, axis), rotation(2, axis)) * length;
}

QVector3D CorvenHelper::normVectorLength(QVector3D vec, float length)
{
    return vec * (length / vec.length());
}
