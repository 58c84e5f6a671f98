#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its feature word: bit i is FeatureFlagIndex i.
class GetFeatures : public Message
{
    Q_OBJECT
public:
    explicit GetFeatures(quint64 serial);
    ~GetFeatures() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotDeviceFeatures(quint64 deviceSerial, quint64 deviceFeatures);

private:
    quint64 deviceFeatures = 0;
};
