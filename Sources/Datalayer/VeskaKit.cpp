/*
 * Turns one kit's stored attributes into typed answers: its name, its sensor serials, its resting
 * energy and the subject values. Each subject getter returns a {source, value} object and picks a
 * user entry first, then a system value where the kit has one, then a default. The constructor
 * fills kitStateValues, which gives each stored state number a rank for isMinimumKitState to
 * compare. Cloning and loading go through the base Kit.
 */
#include "Datalayer/VeskaKit.h"

#include "CorvenHelper.h"

#include <algorithm>

namespace {

// Builds the object that every subject getter returns, with the source stored as a plain int.
QJsonObject subjectValue(VeskaKit::SoldierValueSource source, int value)
{
    return QJsonObject{{QStringLiteral("source"), int(source)}, {QStringLiteral("value"), value}};
}

// Qt's conversion: a text only when it holds a whole decimal number, a floating-point value
// rounded to the nearest integer.
bool toInteger(const QVariant& stored, int& value)
{
    bool ok = false;
    value = stored.toInt(&ok);
    return ok;
}

} // namespace

VeskaKit::VeskaKit(quint64 KitId) : Kit(KitId)
{
    // Ranks follow the stored numbers except for these: UPLOADING (6) ranks 5, UPLOADED (4) ranks
    // 6, PROCESSING (7) ranks 7 and PROCESSED (5) ranks 8.
    kitStateValues = {{STATE_CONFIGURED, 1}, {STATE_INITIALIZED, 2}, {STATE_RUNNING, 3},
                      {STATE_STOPPED, 4},    {STATE_UPLOADING, 5},   {STATE_UPLOADED, 6},
                      {STATE_PROCESSING, 7}, {STATE_PROCESSED, 8}};
}

QString VeskaKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

quint64 VeskaKit::getHipSerial() const
{
    return serialAttribute(ATTR_HIP_SERIAL);
}

quint64 VeskaKit::getBpSerial() const
{
    return serialAttribute(ATTR_BACKPACK_SERIAL);
}

QList<quint64> VeskaKit::getKitDeviceSerials()
{
    return serialAttributes({ATTR_HIP_SERIAL, ATTR_BACKPACK_SERIAL});
}

double VeskaKit::getREE() const
{
    return getKitAttribute(ATTR_REE).toDouble();
}

QJsonObject VeskaKit::getRestingHR() const
{
    // A user value that is not a number counts as 0.
    const int user = getKitAttribute(ATTR_RESTING_HR_USER).toInt();
    // Example: a user value of 0 and a system value "58" give {source 1, value 58}. A system value
    // "58.5" or no system value at all falls to the default.
    if (user > 0)
        return subjectValue(VALUE_USER, user);
    int system = 0;
    if (toInteger(getKitAttribute(ATTR_RESTING_HR_SYSTEM), system) && system > 0)
        return subjectValue(VALUE_SYSTEM, system);
    return subjectValue(VALUE_DEFAULT, CorvenHelper::DEFAULT_SOLDIER_RESTING_HR);
}

QJsonObject VeskaKit::getWeight() const
{
    int weight = 0;
    if (toInteger(getKitAttribute(ATTR_WEIGHT), weight) && weight > 0)
        return subjectValue(VALUE_USER, weight);
    return subjectValue(VALUE_DEFAULT, CorvenHelper::DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject VeskaKit::getHeight() const
{
    int height = 0;
    if (toInteger(getKitAttribute(ATTR_HEIGHT), height) && height > 0)
        return subjectValue(VALUE_USER, height);
    return subjectValue(VALUE_DEFAULT, CorvenHelper::DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject VeskaKit::getAge() const
{
    // Any entered age counts, 0 and negative ones too.
    int age = 0;
    if (toInteger(getKitAttribute(ATTR_AGE), age))
        return subjectValue(VALUE_USER, age);
    return subjectValue(VALUE_DEFAULT, CorvenHelper::DEFAULT_SOLDIER_AGE);
}

QJsonObject VeskaKit::getMaxHR() const
{
    const int user = getKitAttribute(ATTR_MAX_HEART_RATE_USER).toInt();
    if (user > 0)
        return subjectValue(VALUE_USER, user);
    // The system's maximum wins only above the age-predicted one.
    const int predicted = 220 - getAge().value(QStringLiteral("value")).toInt();
    // Example: age 30 predicts 190, so a system value of 185 loses and 190 comes back as the
    // default, while 195 comes back as the system value. An age above 220 makes the prediction
    // negative, and then any positive system value wins.
    int system = 0;
    if (toInteger(getKitAttribute(ATTR_MAX_HEART_RATE_SYSTEM), system) && system > std::max(0, predicted))
        return subjectValue(VALUE_SYSTEM, system);
    return subjectValue(VALUE_DEFAULT, predicted);
}

bool VeskaKit::isMinimumKitState(int equalOrHigher, int than)
{
    // Example: (UPLOADING, UPLOADED) compares rank 5 with rank 6 and gives false, even though the
    // stored number 6 is above 4.
    return kitStateValues.value(equalOrHigher, 0) >= kitStateValues.value(than, 0);
}

VeskaKit* VeskaKit::clone() const
{
    auto* copy = new VeskaKit(0);
    copyIdentityTo(*copy);
    return copy;
}

bool VeskaKit::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readKitRecord<VeskaKit>(stream, replaceOwnValues, created);
}
