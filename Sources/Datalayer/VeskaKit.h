#pragma once

#include "Datalayer/Kit.h"

#include <QJsonObject>
#include <QMap>

// The kit of the activity edition: a hip sensor, a backpack sensor and a heart-rate belt that
// the hip sensor listens to, with the subject's values, each entered by the user, computed by
// the system or taken from a default. Stored in the kit format as "<kit id>.tsk".
class VeskaKit : public Kit
{
    Q_OBJECT
public:
    enum VeskaKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_HIP_SERIAL = 2,
        ATTR_BACKPACK_SERIAL = 3,
        ATTR_HR_ADDRESS = 4,
        ATTR_HR_NAME = 5,
        ATTR_HR_TYPE = 6,
        ATTR_RESTING_HR_SYSTEM = 7,
        ATTR_RESTING_HR_USER = 8,
        ATTR_AGE = 9,
        ATTR_GENDER = 10,
        ATTR_WEIGHT = 11,
        ATTR_HEIGHT = 12,
        ATTR_REE = 13,
        ATTR_MAX_HEART_RATE_SYSTEM = 14,
        ATTR_MAX_HEART_RATE_USER = 15
    };
    Q_ENUM(VeskaKitAttribute)

    // The stored numbers; a kit passes them in the order of their rank (isMinimumKitState).
    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_INITIALIZED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
        STATE_UPLOADED = 4,
        STATE_PROCESSED = 5,
        STATE_UPLOADING = 6,
        STATE_PROCESSING = 7
    };
    Q_ENUM(KitState)

    // Where a subject value comes from.
    enum SoldierValueSource { VALUE_USER = 0, VALUE_SYSTEM = 1, VALUE_DEFAULT = 2 };
    Q_ENUM(SoldierValueSource)

    enum VESKAUserTags { TAG_SPORTS_START = 0, TAG_SPORTS_END = 1 };
    Q_ENUM(VESKAUserTags)

    enum KitRole { ROLE_HIP = 0, ROLE_BACKPACK = 1 };
    Q_ENUM(KitRole)

    explicit VeskaKit(quint64 KitId);

    // Attribute 1: the subject's name.
    QString getName() const;
    quint64 getHipSerial() const;
    quint64 getBpSerial() const;
    double getREE() const;
    // {"source": SoldierValueSource, "value": integer}.
    QJsonObject getRestingHR() const;
    QJsonObject getWeight() const;
    QJsonObject getHeight() const;
    QJsonObject getAge() const;
    QJsonObject getMaxHR() const;

    // Same kit id and attributes; no processed versions, flags or path.
    VeskaKit* clone() const;

    QString fileEnding() override { return QStringLiteral("tsk"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;

    QList<quint64> getKitDeviceSerials() override;
    // By rank; a number outside the states has rank 0.
    bool isMinimumKitState(int equalOrHigher, int than) override;

private:
    QMap<int, int> kitStateValues;
};
