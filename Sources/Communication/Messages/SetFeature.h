#pragma once

#include "Communication/Messages/FirmwareDefinitions.h"
#include "Communication/Messages/Message.h"

// Switches one feature of a sensor on or off; switching INDEX_FEATURE_RECORD starts and stops
// a recording. Payload: the feature index, then 1 (on) or 0 (off).
class SetFeature : public Message
{
    Q_OBJECT
public:
    // A nonzero retryTime replaces the default retry interval.
    SetFeature(quint64 serial, FeatureFlagIndex featureIndex, bool valueToSet,
               quint32 retryTime = 0);
    ~SetFeature() override;

    FeatureFlagIndex getFeatureIndex() const { return featureIndex; }
    bool getValueToSet() const { return valueToSet; }

    void BeforeComposeHook() override;

private:
    void featureToPayLoad();

    FeatureFlagIndex featureIndex;
    bool valueToSet;
};
