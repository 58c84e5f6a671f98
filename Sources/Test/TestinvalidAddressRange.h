#pragma once

#include "Test/TestCase.h"

#include <QByteArray>

// Flash reads at addresses and ranges that are invalid or cut short, fifty per part and
// sensor; the sensor must refuse every one of them.
class TestinvalidAddressRange : public TestCase
{
    Q_OBJECT
public:
    static constexpr int kPassesPerPart = 50;

    TestinvalidAddressRange(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcInvalidAddressRange; }

    quint16 acceptedCount() const { return nrOfAcceptedAdresses; }
    quint16 rejectedCount() const { return nrOfRejectedAdresses; }

public slots:
    void Part2();
    void Part3();
    void Part4();
    void Part5();
    void checkResult();
    void CountAccepted();
    void CountRejected();

private:
    // Sends the part's messages and arms `next` for the runner's next idle signal.
    void sendPart(const char* command, const char* reply, const QByteArray& payload, void (TestinvalidAddressRange::*next)());
    // The previous part succeeded; the next one starts.
    bool advance(quint16 part);

    quint16 nrOfRejectedAdresses = 0;
    quint16 nrOfAcceptedAdresses = 0;
    // Failed without the sensor's refusal (no answer at all): not a proof of refusal.
    quint16 nrOfUnansweredAdresses = 0;
};
