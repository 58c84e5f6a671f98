#pragma once

#include "Communication/Messages/Message.h"

// Sets a sensor's whole feature word at once: bit i is feature index i.
class SetFeatures : public Message
{
    Q_OBJECT
public:
    // A nonzero retryTime replaces the default retry interval.
    SetFeatures(quint64 serial, quint64 featuresToSet, quint32 retryTime = 0);
    ~SetFeatures() override;

    void BeforeComposeHook() override;

private:
    quint64 featuresToSet;
};
