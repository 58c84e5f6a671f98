#pragma once

#include "Datalayer/Kit.h"

// The kit of the running edition: one athlete, named by the user, with a left and a right
// foot sensor. Stored in the kit format as "<kit id>.drk"; its states follow their numbers.
class DrimKit : public Kit
{
    Q_OBJECT
public:
    enum DrimKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_LEFT_SERIAL = 2,
        ATTR_RIGHT_SERIAL = 3,
        // Published only; the run of a recording is kept by the measurement.
        ATTR_RUN_NUMBER = 4,
        ATTR_RUN_DESCRIPTION = 5
    };
    Q_ENUM(DrimKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4
    };
    Q_ENUM(KitState)

    explicit DrimKit(quint64 kitId);
    // Same kit id, nothing else copied.
    DrimKit(const DrimKit& other);

    // Attribute 1: the athlete's name.
    QString getName() const;
    quint64 getLeftSerial() const;
    quint64 getRightSerial() const;

    // Same kit id and attributes; no processed versions, flags or path.
    DrimKit* clone() const;

    QString displayName() override { return getName(); }
    QString fileEnding() override { return QStringLiteral("drk"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;

    QList<quint64> getKitDeviceSerials() override;
};
