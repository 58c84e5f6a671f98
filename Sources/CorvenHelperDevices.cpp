// Device lookups by serial and flash page numbering of the application helper.

#include "CorvenHelper.h"

#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"

QString CorvenHelper::getDeviceLabel(quint64 dev) const
{
    const CorventeDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    return device ? device->getDeviceLabel() : QString::number(dev, 16);
}

QString CorvenHelper::getDeviceLabelBySerialString(QString devSerial) const
{
    return getDeviceLabel(quint64FromHexString(devSerial));
}

QString CorvenHelper::getDeviceFw(quint64 dev) const
{
    const CorventeDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    return device ? device->getFirmware() : QStringLiteral("DEVICE_OFFLINE");
}

quint64 CorvenHelper::getDeviceFwRevision(quint64 dev) const
{
    bool ok = false;
    const quint64 revision = getDeviceFw(dev).left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

quint32 CorvenHelper::getAbsolutePagesNumberFromAddress(FlashAddress address)
{
    // 262144 pages per unit (4096 blocks of 64 pages).
    return quint32(address.getPage() + 1) + quint32(address.getBlock() + 1) * 64u
            + quint32(address.getLun() + 1) * 262144u;
}
