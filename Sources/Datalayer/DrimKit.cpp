/*
 * Reads the running kit's name and foot serials from its attributes, clones the kit and loads its
 * record from a stream, all through helpers of the base kit.
 */
#include "Datalayer/DrimKit.h"

DrimKit::DrimKit(quint64 kitId) : Kit(kitId) {}

DrimKit::DrimKit(const DrimKit& other) : Kit(other) {}

QString DrimKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

quint64 DrimKit::getLeftSerial() const
{
    return serialAttribute(ATTR_LEFT_SERIAL);
}

quint64 DrimKit::getRightSerial() const
{
    return serialAttribute(ATTR_RIGHT_SERIAL);
}

QList<quint64> DrimKit::getKitDeviceSerials()
{
    return serialAttributes({ATTR_LEFT_SERIAL, ATTR_RIGHT_SERIAL});
}

DrimKit* DrimKit::clone() const
{
    // Created with id 0; copyIdentityTo then carries the kit id and attributes over to the copy.
    auto* copy = new DrimKit(0);
    copyIdentityTo(*copy);
    return copy;
}

bool DrimKit::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readKitRecord<DrimKit>(stream, replaceOwnValues, created);
}
